// The archiver command line the job builds for Windows, run for real: the
// Windows 7-Zip console program under Wine must make an archive whose root
// holds the source folder's content, and our 7z reader must unpack it equal
// to the source.
#include "fileinput.h"
#include "jobtext.h"
#include "sevenzip.h"
#include "wine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Collects what the reader unpacks: relative path -> bytes; directories map
// to a null array.
class MemorySink : public quillon::sevenzip::Sink
{
public:
    // Maps each unpacked path to its bytes; directories insert an empty array so that an empty
    // folder still shows up as a key.
    QMap<QString, QByteArray> tree;

    bool directory(const quillon::sevenzip::Entry &entry) override
    {
        tree.insert(QString::fromStdString(entry.path), QByteArray());
        return true;
    }
    bool beginFile(const quillon::sevenzip::Entry &) override
    {
        // Starts every file from an empty buffer so the bytes of the previous file never carry
        // over; a file with no write calls ends as an empty array.
        m_current = QByteArray("");
        return true;
    }
    bool write(const std::uint8_t *data, std::size_t size) override
    {
        m_current.append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        return true;
    }
    bool endFile(const quillon::sevenzip::Entry &entry) override
    {
        // Stores the bytes gathered since beginFile under the entry's path; a later entry with the
        // same path would replace it.
        tree.insert(QString::fromStdString(entry.path), m_current);
        return true;
    }

private:
    QByteArray m_current;
};

// Builds the same path-to-bytes map from the source folder on disk, so it compares directly with
// MemorySink::tree. Hidden is included so dot files are not skipped, and paths are relative with
// forward slashes.
QMap<QString, QByteArray> readTree(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            tree.insert(rel, QByteArray());
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            tree.insert(rel, file.readAll().append(QByteArray("")));
        }
    }
    return tree;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders first so nested paths such as data/sub/noise.bin can be written
    // in one call; returns true only if every byte was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestWindowsArchiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archiveRootHoldsFolderContent_data();
    void archiveRootHoldsFolderContent();
    void moduleUnpacksAndStartsTheProgram();

private:
    void makeSource(const QString &source, const QByteArray &program);
    void packOnWindows(const QString &work, const QString &source, const QString &level,
                       const QString &method, const QString &dictionary, bool trailingSlash);

    QString m_archiver;
};

void TestWindowsArchiver::initTestCase()
{
    // The 7zr.exe path and the Wine prefix are checked once here, and every test relies on both.
    m_archiver = QStringLiteral(QUILLON_WIN32_7ZR);
    QVERIFY2(QFileInfo::exists(m_archiver), qPrintable(m_archiver + QStringLiteral(" is missing")));
    QString error;
    QVERIFY2(winetest::ensurePrefix(&error), qPrintable(error));
}

void TestWindowsArchiver::archiveRootHoldsFolderContent_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("dictionary");
    QTest::addColumn<bool>("trailingSlash");

    QTest::newRow("LZMA2 normal 16M") << "5"
                                      << "LZMA2"
                                      << "16M" << false;
    QTest::newRow("LZMA ultra 64M") << "9"
                                    << "LZMA"
                                    << "64M" << false;
    QTest::newRow("LZMA fastest 64K") << "1"
                                      << "LZMA"
                                      << "64K" << false;
    // Level 0 stores without compressing, and the empty dictionary checks that the argument
    // builder copes with no dictionary size.
    QTest::newRow("store, no dictionary") << "0"
                                          << "LZMA"
                                          << "" << false;
    // The trailing slash on the folder path checks that the builder still yields a pattern that
    // selects the folder's content.
    QTest::newRow("folder with trailing slash") << "3"
                                                << "LZMA2"
                                                << "1M" << true;
}

// A folder name with a blank, nested folders, an empty folder, an empty file,
// a non-ASCII name and data that does not compress.
void TestWindowsArchiver::makeSource(const QString &source, const QByteArray &program)
{
    // 300 KiB of bytes from a fixed seed: the same on every run, yet random enough that they do
    // not compress, so the stored path and the compressed path both get real data.
    QByteArray noise(300 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(9);
    for (char &c : noise) {
        c = static_cast<char>(generator.bounded(256));
    }
    QVERIFY(writeFile(source + QStringLiteral("/app.exe"), program));
    QVERIFY(writeFile(source + QStringLiteral("/data/sub/noise.bin"), noise));
    QVERIFY(writeFile(source + QStringLiteral("/docs/说明 文件.txt"), "读我\r\n"));
    QVERIFY(writeFile(source + QStringLiteral("/empty.txt"), QByteArray()));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/logs")));
}

// Runs 7zr.exe under Wine with the argument list the job builds on Windows,
// making <work>/temp.7z from `source`.
void TestWindowsArchiver::packOnWindows(const QString &work, const QString &source,
                                        const QString &level, const QString &method,
                                        const QString &dictionary, bool trailingSlash)
{
    // The paths as Quillon holds them on Windows: "Z:/..." with forward slashes.
    const QString folderWin = winetest::windowsPath(source);
    const QString archiveWin = winetest::windowsPath(work + QStringLiteral("/temp.7z"));
    // windowsPath must map the temporary folder through drive Z:, where Wine exposes the host
    // root; any other drive means the prefix is not set up as the test expects.
    QVERIFY2(folderWin.startsWith(QLatin1String("Z:\\")), qPrintable(folderWin));
    QString folderPath = QDir::fromNativeSeparators(folderWin);
    if (trailingSlash) {
        folderPath += QLatin1Char('/');
    }
    const QString archivePath = QDir::fromNativeSeparators(archiveWin);

    // Only arguments 2 and 3 are checked. The archive path must come back with backslashes, and
    // the folder must end in a wildcard. Traced: folderWin "Z:\tmp\w\My App" expects "Z:\tmp\w\My
    // App\*"; with trailingSlash the expected argument is "Z:\tmp\w\My App\\*".
    const QStringList arguments = quillon::archiverArguments(
        archivePath, folderPath, level, method, dictionary, quillon::PathStyle::Windows);
    QCOMPARE(arguments.at(2), archiveWin);
    QCOMPARE(arguments.at(3),
             folderWin + (trailingSlash ? QStringLiteral("\\\\*") : QStringLiteral("\\*")));

    // Runs in the work folder with a 120-second limit; the archiver's output is shown when the
    // exit code is not zero.
    const winetest::RunResult run = winetest::run(m_archiver, arguments, work, 120000);
    QVERIFY2(run.started && run.finished, "7zr.exe did not run to its end under Wine");
    QVERIFY2(run.exitCode == 0, run.output.constData());
}

void TestWindowsArchiver::archiveRootHoldsFolderContent()
{
    QFETCH(QString, level);
    QFETCH(QString, method);
    QFETCH(QString, dictionary);
    QFETCH(bool, trailingSlash);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString source = work.filePath(QStringLiteral("My App"));
    // The program is 10000 bytes ("MZ" 5000 times), so app.exe is a real file even though nothing
    // runs it here.
    makeSource(source, QByteArray("MZ").repeated(5000));
    packOnWindows(work.path(), source, level, method, dictionary, trailingSlash);
    // A failed QVERIFY inside packOnWindows returns only from that helper, so the test checks the
    // failure flag here before opening an archive that may not exist.
    if (QTest::currentTestFailed()) {
        return;
    }

    const std::unique_ptr<quillon::Input> file = quillon::openFileInput(
        QFile::encodeName(work.filePath(QStringLiteral("temp.7z"))).toStdString());
    QVERIFY(file);
    quillon::Input &input = *file;
    quillon::sevenzip::Archive archive;
    const quillon::Error opened = archive.open(input);
    QVERIFY2(opened.ok(), opened.message().c_str());
    MemorySink sink;
    const quillon::Error extracted = archive.extract(sink);
    QVERIFY2(extracted.ok(), extracted.message().c_str());

    // The root holds the content: app.exe at the top, no "My App/" prefix.
    QVERIFY(sink.tree.contains(QStringLiteral("app.exe")));
    // The whole tree must match, including the empty file, the empty logs folder and the non-ASCII
    // name.
    QCOMPARE(sink.tree, readTree(source));
}

// The whole road on Windows: 7zr.exe packs the folder, the output is module,
// configuration block and archive, and our module unpacks it and starts the
// main program, which finds its files beside it.
void TestWindowsArchiver::moduleUnpacksAndStartsTheProgram()
{
    const QString module = QStringLiteral(QUILLON_SFX_MODULE);
    // An empty or absent module path skips the test rather than failing it, so builds without the
    // module still run the archive test.
    if (module.isEmpty() || !QFileInfo::exists(module)) {
        QSKIP("the Windows module is not part of this build");
    }
    QFile checker(QStringLiteral(QUILLON_WIN32_CHECKER));
    QVERIFY(checker.open(QIODevice::ReadOnly));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString source = work.filePath(QStringLiteral("My App"));
    // The checker program takes the app.exe slot, so the unpacked folder has the same layout as in
    // the archive test.
    makeSource(source, checker.readAll());
    packOnWindows(work.path(), source, QStringLiteral("5"), QStringLiteral("LZMA2"),
                  QStringLiteral("16M"), false);
    if (QTest::currentTestFailed()) {
        return;
    }

    QFile moduleFile(module);
    QFile archive(work.filePath(QStringLiteral("temp.7z")));
    QVERIFY(moduleFile.open(QIODevice::ReadOnly) && archive.open(QIODevice::ReadOnly));
    const QString output = work.filePath(QStringLiteral("app.exe"));
    // The output is three pieces in this order: the module, then the configuration naming app.exe
    // as the program to start, then the archive bytes unchanged.
    QVERIFY(writeFile(output, moduleFile.readAll() +
                                  quillon::buildSfxConfig(QStringLiteral("app.exe")).toUtf8() +
                                  archive.readAll()));

    // QUILLON_SFX_NOUI=1 is set in the environment, no arguments are passed, and the run gets 120
    // seconds.
    const winetest::RunResult run =
        winetest::run(output, {}, work.path(), 120000, {QStringLiteral("QUILLON_SFX_NOUI=1")});
    QVERIFY2(run.finished, "the output did not end under Wine");
    // 42 is the code the message names as every file found; any other code prints the run's
    // output.
    QVERIFY2(run.exitCode == 42,
             qPrintable(QStringLiteral("exit code %1 (42: every file found): %2")
                            .arg(run.exitCode)
                            .arg(QString::fromUtf8(run.output))));
}

QTEST_GUILESS_MAIN(TestWindowsArchiver)
#include "tst_win32archiver.moc"
