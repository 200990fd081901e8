// An LZMA2 stream of several blocks (7zz -mmt=4), a non-solid archive and
// x86 code in a folder under BCJ beside LZMA2 blocks decoded on several
// threads, streamed with and without the writer thread and
// written in place: the same bytes and the same errors as one thread, the same
// files finished before an error, and nothing left behind when either side
// fails.
#include "crc32.h"
#include "posixsink.h"
#include "sevenzip.h"
#include "testfiles.h"
#include "testinput.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

using namespace quillon;
using namespace quillon::sevenzip;

namespace {

QByteArray lines(int size, quint32 seed)
{
    static const char *words[] = {"alpha", "beta",   "gamma",   "delta",  "quillon",
                                  "block", "thread", "archive", "module", "folder"};
    QByteArray out;
    for (int line = 0; out.size() < size; ++line) {
        out += QByteArray::number(line) + ':';
        for (int w = 0; w < 9; ++w) {
            seed = seed * 1664525u + 1013904223u;
            out += ' ';
            out += words[(seed >> 16) % 10];
        }
        out += '\n';
    }
    out.resize(size);
    return out;
}

// One LZMA2 chunk header as the stream holds it.
struct Chunk
{
    std::size_t offset; // in the archive
    std::uint8_t control;
    std::size_t headerSize;
    std::size_t extent; // header and data
};

// The chunks of the packed LZMA2 stream at `p`, by default right after the
// start header.
std::vector<Chunk> walkChunks(const std::string &a, std::size_t p = 32)
{
    std::vector<Chunk> out;
    while (p + 6 <= a.size()) {
        const auto c = std::uint8_t(a[p]);
        const auto b = [&](std::size_t i) { return std::size_t(std::uint8_t(a[p + i])); };
        if (c == 1 || c == 2)
            out.push_back({p, c, 3, 3 + (b(1) << 8 | b(2)) + 1});
        else if (c >= 0x80)
            out.push_back({p, c, std::size_t(c >= 0xC0 ? 6 : 5),
                           std::size_t(c >= 0xC0 ? 6 : 5) + (b(3) << 8 | b(4)) + 1});
        else
            break;
        p += out.back().extent;
    }
    return out;
}

bool isBlockStart(std::uint8_t control)
{
    return control == 1 || control >= 0xE0;
}

enum class Mode
{
    Streamed,
    WriterThread,
    InPlace,
};

Options withThreads(unsigned threads, bool writer)
{
    Options options;
    options.decoderThreads = threads;
    options.writerThread = writer;
    return options;
}

Options withMode(unsigned threads, Mode mode)
{
    return withThreads(threads, mode != Mode::Streamed);
}

Error extractInto(const std::string &archive, const Options &options, CollectSink &sink)
{
    MemoryInput input(archive);
    Archive reader;
    Error error = reader.open(input, 0, options);
    return error.failed() ? error : reader.extract(sink);
}

} // namespace

class TestThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void crcCombine();
    void sameAsOneThread_data();
    void sameAsOneThread();
    void damaged_data();
    void damaged();
    void writerFails_data();
    void writerFails();

private:
    // 7zz a of everything in `from` into `name` in m_dir: its bytes, or none.
    std::string pack(const QString &from, const QString &name, const QStringList &switches)
    {
        QProcess p;
        p.setWorkingDirectory(from);
        p.start(SEVENZIP_7ZZ, QStringList{"a", "-t7z", m_dir.filePath(name), "*", "-r"} + switches +
                                  QStringList{"-bso0", "-bsp0"});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode())
            return {};
        return readFile(m_dir.filePath(name)).toStdString();
    }

    QTemporaryDir m_dir;
    QString m_source;
    QString m_programsSource;
    std::string m_archive;
    std::string m_nonSolid;        // a folder for each file
    std::string m_programs;        // x86 code in a folder under BCJ, beside LZMA2 blocks
    std::size_t m_programCode = 0; // where the BCJ folder's packed stream starts
    std::vector<Chunk> m_chunks;
    std::vector<std::size_t> m_blocks; // indices into m_chunks
};

void TestThreads::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath("src");
    const QString s = m_source + '/';
    QVERIFY(writeFile(s + "a.txt", "first\n"));
    // Over 4 MB: its folder in the non-solid archive is decoded ahead in place.
    QVERIFY(writeFile(s + "big.txt", lines(4608 << 10, 3)));
    // Incompressible, in the middle of a block (7zz orders by extension,
    // then name): stored chunks between LZMA chunks.
    QVERIFY(writeFile(s + "mid.txt", pseudoRandom(256 << 10, 5)));
    QVERIFY(writeFile(s + "more.txt", lines(2 << 20, 11)));
    QVERIFY(writeFile(s + "z/last.txt", "last\n"));
    m_archive = pack(m_source, "mt.7z", {"-m0=LZMA2", "-mx=1", "-md=64K", "-mmt=4"});
    m_nonSolid = pack(m_source, "nonsolid.7z", {"-m0=LZMA", "-mx=1", "-ms=off"});
    m_programsSource = m_dir.filePath("programs");
    QVERIFY(writeFile(m_programsSource + "/app.exe", readFile(SEVENZIP_UNPACK)));
    QVERIFY(writeFile(m_programsSource + "/big.txt", lines(3 << 20, 7)));
    QVERIFY(writeFile(m_programsSource + "/more.txt", lines(1 << 20, 13)));
    m_programs = pack(m_programsSource, "programs.7z", {"-m0=LZMA2", "-mx=1", "-md=64K", "-mmt=4"});
    QVERIFY(!m_archive.empty() && !m_nonSolid.empty() && !m_programs.empty());
    // The text's folder comes first, then the program's under BCJ: where its
    // packed stream starts.
    QProcess p;
    p.start(SEVENZIP_7ZZ, {"l", "-slt", m_dir.filePath("programs.7z")});
    QVERIFY(p.waitForFinished(120000));
    const QString listing = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression first("Packed Size = (\\d+)\n[^\n]*\n[^\n]*\n[^\n]*\n"
                                   "[^\n]*\nMethod = [^\n]*\nBlock = 0\n");
    const QRegularExpression program("Path = app.exe\n(?:[^\n]*\n)*?Method = [^\n]*BCJ[^\n]*\n"
                                     "Block = 1\n");
    const auto match = first.match(listing);
    QVERIFY2(match.hasMatch() && program.match(listing).hasMatch(), qPrintable(listing));
    m_programCode = 32 + match.captured(1).toULongLong();
    m_chunks = walkChunks(m_archive);
    for (std::size_t i = 0; i < m_chunks.size(); ++i)
        if (isBlockStart(m_chunks[i].control))
            m_blocks.push_back(i);
    // Several blocks, and a stored chunk inside one, before an LZMA chunk.
    QVERIFY2(m_blocks.size() >= 5, qPrintable(QString::number(m_blocks.size())));
    bool storedInside = false;
    for (std::size_t i = m_blocks[1]; i + 1 < m_chunks.size(); ++i)
        storedInside =
            storedInside || (m_chunks[i].control == 2 && m_chunks[i + 1].control >= 0x80 &&
                             m_chunks[i + 1].control < 0xC0);
    QVERIFY(storedInside);
}

// A CRC from the CRCs of two halves, wherever the cut falls.
void TestThreads::crcCombine()
{
    const QByteArray data = pseudoRandom(70000, 9) + lines(70000, 4);
    const std::uint32_t whole = crc32(data.constData(), std::size_t(data.size()));
    for (int cut : {0, 1, 7, 8, 4096, 65537, 139999, 140000}) {
        const std::uint32_t a = crc32(data.constData(), std::size_t(cut));
        const std::uint32_t b = crc32(data.constData() + cut, std::size_t(data.size() - cut));
        QCOMPARE(crc32Combine(a, b, std::uint64_t(data.size() - cut)), whole);
    }
}

void TestThreads::sameAsOneThread_data()
{
    QTest::addColumn<int>("archive"); // 0: LZMA2 blocks, 1: non-solid, 2: programs
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<int>("mode");
    const char *archives[] = {"LZMA2 blocks", "non-solid", "BCJ folder beside LZMA2 blocks"};
    const char *modes[] = {"", ", writer thread", ", in place"};
    for (int archive : {0, 1, 2})
        for (unsigned threads : {1u, 2u, 3u, 8u})
            for (Mode mode : {Mode::Streamed, Mode::WriterThread, Mode::InPlace})
                QTest::addRow("%s, %u threads%s", archives[archive], threads, modes[int(mode)])
                    << archive << threads << int(mode);
}

void TestThreads::sameAsOneThread()
{
    QFETCH(int, archive);
    QFETCH(unsigned, threads);
    QFETCH(int, mode);
    PlacedCollectSink placed;
    CollectSink streamed;
    CollectSink &sink = Mode(mode) == Mode::InPlace ? placed : streamed;
    const std::string &data = archive == 0 ? m_archive : archive == 1 ? m_nonSolid : m_programs;
    const QString source = archive == 2 ? m_programsSource : m_source;
    const Error error = extractInto(data, withMode(threads, Mode(mode)), sink);
    QVERIFY2(error.ok(), error.message().c_str());
    QStringList files;
    for (const QString &path : listTree(source))
        if (!path.endsWith('/'))
            files << path;
    QStringList got;
    for (std::size_t i = 0; i < sink.paths.size(); ++i) {
        const std::string &path = sink.paths[i];
        if (path.back() == '/')
            continue;
        got << QString::fromStdString(path);
        QVERIFY2(readFile(source + '/' + got.last()).toStdString() ==
                     sink.contents[std::size_t(got.size() - 1)],
                 qPrintable(got.last()));
    }
    got.sort();
    QCOMPARE(got, files);
    QCOMPARE(sink.finished, int(files.size()));
    // One thread decodes as it streams; more write every file in place.
    QCOMPARE(placed.created, Mode(mode) == Mode::InPlace && threads > 1 ? int(files.size()) : 0);
    QCOMPARE(placed.open, 0);
}

void TestThreads::damaged_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("programs"); // of m_programs, else of m_archive
    auto row = [this](const char *tag, const std::function<void(std::string &)> &damage) {
        std::string a = m_archive;
        damage(a);
        QTest::newRow(tag) << QByteArray::fromStdString(a) << false;
    };
    const std::vector<Chunk> code = walkChunks(m_programs, m_programCode);
    QVERIFY(!code.empty());
    const std::pair<const char *, Chunk> changed[] = {
        {"BCJ folder: first chunk changed", code.front()},
        {"BCJ folder: last chunk changed", code.back()}};
    for (const auto &[tag, c] : changed) {
        std::string a = m_programs;
        a[c.offset + c.headerSize + (c.extent - c.headerSize) / 2] ^= 0x10;
        QTest::newRow(tag) << QByteArray::fromStdString(a) << true;
    }
    const Chunk second = m_chunks[m_blocks[1]];
    const Chunk third = m_chunks[m_blocks[2]];
    const Chunk lastBlock = m_chunks[m_blocks.back()];
    row("second block: data changed",
        [&](std::string &a) { a[second.offset + second.headerSize + 20] ^= 0x55; });
    row("third block: data changed in its last chunk", [&](std::string &a) {
        const Chunk &c = m_chunks[m_blocks[3] - 1];
        a[c.offset + c.headerSize + (c.extent - c.headerSize) * 3 / 4] ^= 0x10;
    });
    row("second block: bad control byte", [&](std::string &a) { a[second.offset] = 0x03; });
    row("third block: stream ends there", [&](std::string &a) { a[third.offset] = 0x00; });
    row("second block: packed size one longer", [&](std::string &a) { ++a[second.offset + 4]; });
    row("last block: unpacked size one longer", [&](std::string &a) { ++a[lastBlock.offset + 2]; });
    row("second block: starts without a dictionary reset",
        [&](std::string &a) { a[second.offset] = char(second.control & ~0x40); });
    // A stored chunk inside a block claims to reset the dictionary; the LZMA
    // chunk after it goes on without new properties.
    for (std::size_t i = m_blocks[1]; i + 1 < m_chunks.size(); ++i)
        if (m_chunks[i].control == 2 && m_chunks[i + 1].control >= 0x80 &&
            m_chunks[i + 1].control < 0xC0) {
            const std::size_t at = m_chunks[i].offset;
            row("block start claimed inside a block", [at](std::string &a) { a[at] = 0x01; });
            break;
        }
}

// Every damage fails with the error one thread reports (kind and text), with
// any number of threads, and the POSIX sink leaves nothing behind.
void TestThreads::damaged()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, programs);
    const std::string data = archive.toStdString();
    const QString source = programs ? m_programsSource : m_source;
    CollectSink serialSink;
    const Error serial = extractInto(data, withThreads(1, false), serialSink);
    QVERIFY2(serial.failed(), "accepted");
    qInfo("%s", serial.message().c_str());
    for (unsigned threads : {2u, 4u})
        for (Mode mode : {Mode::Streamed, Mode::WriterThread, Mode::InPlace}) {
            PlacedCollectSink placed;
            CollectSink streamed;
            CollectSink &sink = mode == Mode::InPlace ? placed : streamed;
            const Error error = extractInto(data, withMode(threads, mode), sink);
            // Where the LZMA core notices bad data depends on how much
            // input it was given at once: the offset may differ a little.
            QCOMPARE(int(error.kind), int(serial.kind));
            QCOMPARE(QString::fromStdString(error.context), QString::fromStdString(serial.context));
            // Written in place, the same files are finished, the others given back.
            if (mode == Mode::InPlace) {
                QCOMPARE(placed.done, serialSink.done);
                QCOMPARE(placed.open, 0);
            }
        }

    // Over files that are there: those finished before the damage are
    // replaced, the rest keep what they held, and no temporary file is left.
    {
        QTemporaryDir over;
        QVERIFY(over.isValid());
        const QString root = over.filePath("root");
        QStringList targets;
        for (const QString &path : listTree(source))
            if (!path.endsWith('/')) {
                QVERIFY(writeFile(root + '/' + path, "old\n"));
                targets << path;
            }
        const QStringList before = listTree(over.path());
        {
            MemoryInput input(data);
            Archive reader;
            QVERIFY(reader.open(input, 0, withThreads(4, true)).ok());
            PosixSink sink(root.toStdString());
            QVERIFY(sink.open());
            QVERIFY(reader.extract(sink).failed());
        }
        QCOMPARE(listTree(over.path()), before);
        for (const QString &path : targets) {
            const bool replaced = std::find(serialSink.done.begin(), serialSink.done.end(),
                                            path.toStdString()) != serialSink.done.end();
            QCOMPARE(readFile(root + '/' + path) != "old\n", replaced);
        }
    }

    QTemporaryDir out;
    QVERIFY(out.isValid());
    MemoryInput input(data);
    Archive reader;
    QVERIFY(reader.open(input, 0, withThreads(4, true)).ok());
    PosixSink sink(out.filePath("root").toStdString());
    QVERIFY(sink.open());
    const Error error = reader.extract(sink);
    QCOMPARE(QString::fromStdString(error.context), QString::fromStdString(serial.context));
    sink.removeCreated();
    QCOMPARE(listTree(out.path()), QStringList());
}

void TestThreads::writerFails_data()
{
    QTest::addColumn<QString>("inTheWay"); // a folder where a file goes
    QTest::addColumn<qulonglong>("fileSizeLimit");
    QTest::newRow("file size limit") << QString() << qulonglong(1 << 20);
    QTest::newRow("folder where big.txt goes") << "big.txt" << qulonglong(0);
    QTest::newRow("folder where the last file goes") << "z/last.txt" << qulonglong(0);
}

// Real write errors on the writer's side while blocks are decoded ahead:
// the extraction ends with the sink's error and removes what it made.
void TestThreads::writerFails()
{
    QFETCH(QString, inTheWay);
    QFETCH(qulonglong, fileSizeLimit);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString root = out.filePath("root");
    if (!inTheWay.isEmpty())
        QVERIFY(writeFile(root + '/' + inTheWay + "/keep.txt", "kept\n"));
    const QStringList before = listTree(out.path());
    MemoryInput input(m_archive);
    Archive reader;
    QVERIFY(reader.open(input, 0, withThreads(4, true)).ok());
    PosixSink sink(root.toStdString());
    QVERIFY(sink.open());

    rlimit saved{};
    if (fileSizeLimit) {
        // Writes past the limit fail with EFBIG once SIGXFSZ is ignored.
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const rlimit limit{fileSizeLimit, saved.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    const Error error = reader.extract(sink);
    if (fileSizeLimit) {
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    QVERIFY2(error.kind == ErrorKind::Io, error.message().c_str());
    qInfo("%s; %s", error.message().c_str(), sink.lastError().c_str());
    QVERIFY(!sink.lastError().empty());
    sink.removeCreated();
    QCOMPARE(listTree(out.path()), before);
}

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
