// Finding the configuration block and the archive behind a module.
#include "archivewriter.h"
#include "payload.h"
#include "testinput.h"

#include <QtTest>

using namespace quillon;
using namespace quillon::sevenzip;

namespace {

// The first line is put together at run time, so the whole line never appears here as a single
// literal.
const std::string kFirst = std::string(";!@Install") + "@!UTF-8!\n";
const std::string kLast = std::string(";!@Install") + "End@!\n";

// Wraps a configuration body in the first and last marker lines, each of which ends in LF.
std::string block(const std::string &body)
{
    return kFirst + body + kLast;
}

std::string standardBody()
{
    return "Title=\"app\"\nProgress=\"no\"\nExecuteFile=\"app.exe\"\n";
}

// Filler of the given size that starts with "MZ" like a module, followed by the repeating bytes (i
// * 131) & 0xFF.
std::string prefix(std::size_t size)
{
    std::string out = "MZ";
    out.resize(size, '\0');
    for (std::size_t i = 2; i < size; ++i)
        out[i] = static_cast<char>((i * 131) & 0xFF);
    return out;
}

} // namespace

class TestPayload : public QObject
{
    Q_OBJECT
private slots:
    void locate_data();
    void locate();
    void archiveBehindBlock();
    void modulePayload_data();
    void modulePayload();
    void moduleDoesNotHoldMarker();
};

// Each row gives the file, the offset the search starts from, and the expected ErrorKind as an
// int; the offset, title and executable are checked only when no error is expected.
void TestPayload::locate_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qulonglong>("searchFrom");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("configOffset");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("executeFile");

    auto row = [](const char *tag, const std::string &file, std::uint64_t from, ErrorKind kind,
                  std::uint64_t offset, const char *title, const char *exe) {
        QTest::newRow(tag) << QByteArray::fromStdString(file) << qulonglong(from) << int(kind)
                           << qulonglong(offset) << QString::fromUtf8(title)
                           << QString::fromUtf8(exe);
    };
    const std::string std = block(standardBody());
    row("at start", std + "7z", 0, ErrorKind::None, 0, "app", "app.exe");
    row("after a module", prefix(128000) + std + "7z", 0, ErrorKind::None, 128000, "app",
        "app.exe");
    // The first line straddles the 64 KiB boundary of the search.
    row("across a search chunk", prefix(65536 - 7) + std, 0, ErrorKind::None, 65536 - 7, "app",
        "app.exe");
    // A cut-off first line must not hide the real one that follows it: 100 bytes of filler, then
    // 12 bytes of the marker, then "xx", which puts the block at 114.
    row("partial marker first", prefix(100) + kFirst.substr(0, 12) + "xx" + std, 0, ErrorKind::None,
        114, "app", "app.exe");
    row("unknown keys ignored",
        block("Title=\"t\"\nBeginPrompt=\"Sure?\"\nExecuteFile=\"bin/x.exe\"\nProgress=\"no\"\n"),
        0, ErrorKind::None, 0, "t", "bin/x.exe");
    row("UTF-8 values and quotes", block("Title=\"中文 \"q\"\"\nExecuteFile=\"中文.exe\"\n"), 0,
        ErrorKind::None, 0, "中文 \"q\"", "中文.exe");
    row("CRLF lines", kFirst + "Title=\"a\"\r\nExecuteFile=\"a.exe\"\r\n" + kLast, 0,
        ErrorKind::None, 0, "a", "a.exe");
    row("comment and empty lines", block(";comment\n\nTitle=\"a\"\n"), 0, ErrorKind::None, 0, "a",
        "");
    row("first block wins", block("Title=\"one\"\n") + block("Title=\"two\"\n"), 0, ErrorKind::None,
        0, "one", "");
    // Starting at 5 skips the first block, so the second is found at kFirst.size() + 12 +
    // kLast.size(); 12 is the length of Title="one" plus its LF.
    row("search starts later", block("Title=\"one\"\n") + block("Title=\"two\"\n"), 5,
        ErrorKind::None, kFirst.size() + 12 + kLast.size(), "two", "");
    // Without any first line, and on an empty file, the result is Malformed.
    row("no block", prefix(5000), 0, ErrorKind::Malformed, 0, "", "");
    row("empty file", "", 0, ErrorKind::Malformed, 0, "", "");
    // A first line with no end line before the archive bytes gives Truncated, and so does an end
    // line that lacks its LF.
    row("missing end line", prefix(10) + kFirst + standardBody() + "7z\xBC\xAF", 0,
        ErrorKind::Truncated, 0, "", "");
    row("end line without LF", kFirst + standardBody() + kLast.substr(0, kLast.size() - 1), 0,
        ErrorKind::Truncated, 0, "", "");
    // The body alone is 70001 bytes, so the block goes past 64 KiB and the search reports
    // LimitExceeded instead of a result.
    row("block over 64 KiB", block(std::string(70000, ';') + "\n"), 0, ErrorKind::LimitExceeded, 0,
        "", "");
    // A value must be quoted: Title=app is Malformed.
    row("malformed line", block("Title=app\n"), 0, ErrorKind::Malformed, 0, "", "");
    // A start offset beyond the file's size finds no block and gives Malformed.
    row("searchFrom past the end", std, 1000, ErrorKind::Malformed, 0, "", "");
}

// On success, the reported span must start with the first line and end with the last line, and the
// archive must begin right where that span ends.
void TestPayload::locate()
{
    QFETCH(QByteArray, file);
    QFETCH(qulonglong, searchFrom);
    QFETCH(int, kind);
    QFETCH(qulonglong, configOffset);
    QFETCH(QString, title);
    QFETCH(QString, executeFile);
    MemoryInput input(file.toStdString());
    Payload payload;
    const Error error = locatePayload(input, searchFrom, payload);
    QCOMPARE(int(error.kind), kind);
    if (error.failed())
        return;
    QCOMPARE(payload.configOffset, configOffset);
    QCOMPARE(QString::fromStdString(payload.config.title), title);
    QCOMPARE(QString::fromStdString(payload.config.executeFile), executeFile);
    QCOMPARE(payload.archiveOffset, payload.configOffset + payload.configSize);
    const std::string text = file.toStdString().substr(payload.configOffset, payload.configSize);
    QVERIFY(text.rfind(kFirst, 0) == 0);
    QVERIFY(text.size() >= kLast.size() && text.substr(text.size() - kLast.size()) == kLast);
}

// The archive starts right after the block and ends where its start header
// says, whatever follows (an Authenticode certificate, for one).
void TestPayload::archiveBehindBlock()
{
    // A stored archive holding one file of 13 bytes is placed right behind the block, with a
    // certificate-like blob after it.
    const std::string archive =
        archivewriter::copyArchive({{"app.exe", "program bytes", false, false}});
    const std::string certificate = std::string("\x30\x82\x05\x00", 4) + std::string(1280, '\xA5');
    const std::string file = prefix(4096) + block(standardBody()) + archive + certificate;
    MemoryInput input(file);
    Payload payload;
    QVERIFY(locatePayload(input, 0, payload).ok());
    // The archive starts after the 4096 bytes of filler and the whole block.
    QCOMPARE(payload.archiveOffset, 4096 + block(standardBody()).size());
    Archive reader;
    const Error error = reader.open(input, payload.archiveOffset);
    QVERIFY2(error.ok(), error.message().c_str());
    // The end comes from the archive's own start header, so the certificate bytes after it are not
    // counted as part of the archive.
    QCOMPARE(reader.archiveEnd(), payload.archiveOffset + archive.size());
    CollectSink sink;
    QVERIFY(reader.extract(sink).ok());
    QCOMPARE(sink.contents.at(0), std::string("program bytes"));
}

// Each row gives a module file, the offset where the real block must be found, and the executable
// it names.
void TestPayload::modulePayload_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qulonglong>("configOffset");
    QTest::addColumn<QString>("executeFile");
    const std::string real = block(standardBody());
    // The decoy is a complete block with its own archive, so it would be accepted if the search
    // came across it.
    const std::string decoy = block("ExecuteFile=\"decoy.exe\"\n") +
                              archivewriter::copyArchive({{"decoy.exe", "decoy", false, false}});
    const std::string pe = archivewriter::minimalPe();
    QTest::newRow("behind a PE image")
        << QByteArray::fromStdString(pe + real) << qulonglong(pe.size()) << "app.exe";
    // The expected offset is pe.size(), so this row expects minimalPe(decoy) to be as long as
    // minimalPe() and the decoy inside the header to be passed over.
    QTest::newRow("decoy in the PE header slack")
        << QByteArray::fromStdString(archivewriter::minimalPe(decoy) + real)
        << qulonglong(pe.size()) << "app.exe";
    // Not an image we can walk: the search starts at the beginning.
    QTest::newRow("MZ without a PE header")
        << QByteArray::fromStdString(prefix(3000) + real) << qulonglong(3000) << "app.exe";
}

// The one locator the module, quillon-unpack and the fuzzer share.
void TestPayload::modulePayload()
{
    QFETCH(QByteArray, file);
    QFETCH(qulonglong, configOffset);
    QFETCH(QString, executeFile);
    MemoryInput input(file.toStdString());
    Payload payload;
    // Unlike locatePayload, no start offset is given; the function picks where to start the search
    // from the module itself.
    const Error error = locateModulePayload(input, payload);
    QVERIFY2(error.ok(), error.message().c_str());
    QCOMPARE(payload.configOffset, configOffset);
    QCOMPARE(QString::fromStdString(payload.config.executeFile), executeFile);
}

// The reader library must not carry the first line as one piece, or a module
// built from it would find itself.
void TestPayload::moduleDoesNotHoldMarker()
{
    // SEVENZIP_LIBRARY holds the path of the reader library that this test reads in full.
    QFile library(QStringLiteral(SEVENZIP_LIBRARY));
    QVERIFY2(library.open(QIODevice::ReadOnly), qPrintable(library.fileName()));
    const QByteArray bytes = library.readAll();
    QVERIFY(!bytes.isEmpty());
    // The first line is searched for without its final LF, so even the marker text alone must not
    // appear anywhere in the library.
    QVERIFY(!bytes.contains(QByteArray::fromStdString(kFirst.substr(0, kFirst.size() - 1))));
}

QTEST_APPLESS_MAIN(TestPayload)
#include "tst_payload.moc"
