// quillon-unpack as a user meets it: Quillon outputs, links in the way,
// overwriting, usage errors.
#include "aeskey.h"
#include "archivewriter.h"
#include "peimage.h"
#include "pewriter.h"
#include "runoptions.h"
#include "testfiles.h"

#include <QtTest>
#include <unistd.h>

using namespace archivewriter;

namespace {

// Result of one quillon-unpack run. exitCode stays -1 when the process fails to start, times out
// or does not exit normally, so a comparison against 0, 1 or 2 fails for those runs.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 60 s. Exit code and both streams are read only after a normal exit; otherwise the
// caller gets -1 and empty output.
Run unpack(const QStringList &args)
{
    QProcess p;
    p.start(SEVENZIP_UNPACK, args);
    Run run;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// The content most tests pack: a program at the top, a folder, and one file inside it.
// encryptedOutput writes only the entries whose directory field is false into its source tree, so
// "dir" reaches 7-Zip through the path of dir/x.txt.
const std::vector<File> kFiles = {{"app.exe", "main program", false, false},
                                  {"dir", "", true, false},
                                  {"dir/x.txt", "inside", false, false}};

// Used both as 7-Zip's -p password and in the run options. Failing rows check that no error
// message ever contains it.
const char kPassword[] = "0f63a9daaed566354b0fa1416d3a26c6d0fa81af25876612de111bad760007e1";

// Run options that say the archive is encrypted with `password`, with the key
// of `keyOf` derived for 7-Zip's salt and power (none when it is null).
std::vector<std::uint8_t> encryptedRunOptions(const char *password, const char *keyOf)
{
    quillon::RunOptions options;
    options.flags = quillon::RunFlagEncrypted;
    options.password = QString(password).toStdU16String();
    // When keyOf is null no derivation runs, the array keeps its value-initialised bytes, and
    // keyCycles is set to 0 below.
    std::array<std::uint8_t, quillon::sevenzip::kAesKeySize> key{};
    // Uses a null salt of length 0 and the default cycle count. A failed derivation returns an
    // empty record, which encryptedOutput rejects with QVERIFY(!record.empty()).
    if (keyOf && !quillon::sevenzip::deriveAesKey(QString(keyOf).toStdU16String(), nullptr, 0,
                                                  quillon::sevenzip::kAesDefaultCycles, key))
        return {};
    // Must agree with whether a key was derived: the default cycles with a key, 0 without one.
    options.keyCycles = keyOf ? quillon::sevenzip::kAesDefaultCycles : 0;
    options.key.assign(key.begin(), key.end());
    // The encoded bytes become either a PE resource (moduleWithRunOptions) or an ELF section
    // (elfWithRunOptions).
    return quillon::encodeRunOptions(options);
}

// The Windows module with `record` as its run options resource; empty on failure.
QByteArray moduleWithRunOptions(const std::vector<std::uint8_t> &record)
{
    std::vector<std::uint8_t> module;
    quillon::pe::PeImage image;
    // Any load or rebuild failure returns an empty array, which encryptedOutput turns into a
    // failed QVERIFY.
    if (quillon::pe::loadPeFile(SEVENZIP_MODULE, module, image).failed())
        return {};
    // Starts from the module's own resources, so the rebuilt image keeps them beside the
    // run-options entry.
    std::vector<quillon::pe::Resource> resources = image.resources;
    quillon::pe::Resource resource;
    resource.type = quillon::pe::ResId::fromId(quillon::kRunOptionsType);
    resource.name = quillon::pe::ResId::fromId(quillon::kRunOptionsName);
    resource.data = record;
    // Merges the record into the copied list under the run-options type and name.
    quillon::pe::upsertResource(resources, resource);
    std::vector<std::uint8_t> out;
    // Builds the new image bytes into out from the loaded module and the edited resource list.
    if (quillon::pe::rebuildResources(module, image, resources, out).error.failed())
        return {};
    return QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size()));
}

// An ELF image (quillon-unpack itself) with `record` as its section .quillonrun.
QByteArray elfWithRunOptions(const QString &dir, const std::vector<std::uint8_t> &record)
{
    // Both paths sit in the row's temporary directory, so rows never share the record or the
    // patched image.
    const QString recordPath = dir + "/record", out = dir + "/elf";
    if (!writeFile(recordPath,
                   QByteArray(reinterpret_cast<const char *>(record.data()), int(record.size()))))
        return {};
    QProcess objcopy;
    // With separate input and output files, objcopy leaves the built quillon-unpack untouched and
    // writes a copy carrying the section to out.
    objcopy.start("objcopy", {"--add-section", ".quillonrun=" + recordPath, SEVENZIP_UNPACK, out});
    if (!objcopy.waitForFinished(60000) || objcopy.exitCode() != 0)
        return {};
    return readFile(out);
}

} // namespace

class TestUnpack : public QObject
{
    Q_OBJECT
private slots:
    void quillonOutput();
    void encryptedOutput_data();
    void encryptedOutput();
    void decoyInImageHeaders();
    void links_data();
    void links();
    void overwritesRegularFiles();
    void existingFiles_data();
    void existingFiles();
    void usage_data();
    void usage();
};

// Module bytes, configuration block, archive, then a certificate-like trailer.
void TestUnpack::quillonOutput()
{
    QTemporaryDir dir;
    std::string module = "MZ";
    // 20000 bytes that start with MZ and are filled with 0x90, ahead of the block.
    module.resize(20000, '\x90');
    // ExecuteFile names app.exe, an entry of kFiles. The start and end markers enclose the UTF-8
    // settings.
    const std::string block = std::string(";!@Install") + "@!UTF-8!\nTitle=\"app\"\n" +
                              "Progress=\"no\"\nExecuteFile=\"app.exe\"\n;!@Install" + "End@!\n";
    // The layout is module, block, archive, then 3000 '0' bytes. Listing, testing and extracting
    // must all succeed with those bytes after the archive.
    const std::string output = module + block + copyArchive(kFiles) + std::string(3000, '\x30');
    const QString path = dir.filePath("app.exe");
    QVERIFY(writeFile(path, QByteArray::fromStdString(output)));

    Run list = unpack({"l", path});
    QCOMPARE(list.exitCode, 0);
    QVERIFY(list.out.contains("app.exe") && list.out.contains("dir/x.txt"));
    QCOMPARE(unpack({"t", path}).exitCode, 0);
    // Only x takes a third argument, the output folder, which the tool creates.
    Run x = unpack({"x", path, dir.filePath("out")});
    QVERIFY2(x.exitCode == 0, x.err.constData());
    QCOMPARE(readFile(dir.filePath("out/app.exe")), QByteArray("main program"));
    QCOMPARE(readFile(dir.filePath("out/dir/x.txt")), QByteArray("inside"));

    // An MZ file without a block is refused.
    QVERIFY(writeFile(path, QByteArray::fromStdString(module)));
    Run bad = unpack({"l", path});
    QCOMPARE(bad.exitCode, 1);
    QVERIFY(bad.err.contains("configuration block"));
}

void TestUnpack::encryptedOutput_data()
{
    QTest::addColumn<bool>("pe");         // the Windows module, or an ELF image
    QTest::addColumn<bool>("runOptions"); // the module carries them
    QTest::addColumn<QByteArray>("keyOf");
    QTest::addColumn<QString>("error"); // a pattern; empty: lists, tests and extracts
    // The four cases run for each carrier, giving eight rows.
    for (bool pe : {true, false}) {
        const char *kind = pe ? "module" : "ELF image";
        // The key is derived from the archive's real password, so it opens the archive.
        QTest::addRow("%s with the key", kind) << pe << true << QByteArray(kPassword) << QString();
        // No key and keyCycles 0. The row expects success from the password that the record
        // carries.
        QTest::addRow("%s with the password alone", kind)
            << pe << true << QByteArray() << QString();
        // The key is derived from another password. Decryption then yields unusable data, so any
        // of three error patterns is accepted.
        QTest::addRow("%s with a wrong key", kind)
            << pe << true << QByteArray("wrong") << QString("CRC mismatch|malformed|truncated");
        // The plain built module or binary, with no record, must refuse.
        QTest::addRow("%s without run options", kind)
            << pe << false << QByteArray() << QString("encrypted, no key");
    }
}

// An encrypted output opens as its module opens it: with the key its run
// options carry (the Windows module's resource, the host launcher's section).
void TestUnpack::encryptedOutput()
{
    QFETCH(bool, pe);
    QFETCH(bool, runOptions);
    QFETCH(QByteArray, keyOf);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // Writes the archive's files under src, so 7-Zip gets the same tree as kFiles.
    for (const File &file : kFiles)
        if (!file.directory)
            QVERIFY(writeFile(dir.filePath("src/" + QString::fromStdString(file.name)),
                              QByteArray::fromStdString(file.data)));
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(dir.filePath("src"));
    // Run in src so names stay relative (dir/x.txt). -mhe=on also encrypts the headers, so even
    // listing needs the key or password. -bso0 and -bsp0 silence output and progress.
    sevenZip.start(SEVENZIP_7ZZ, {"a", "-t7z", dir.filePath("a.7z"), "*", "-r", "-bso0", "-bsp0",
                                  QString("-p") + kPassword, "-mhe=on"});
    QVERIFY(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
    // An empty keyOf column maps to a null pointer, meaning no derived key.
    const std::vector<std::uint8_t> record =
        encryptedRunOptions(kPassword, keyOf.isEmpty() ? nullptr : keyOf.constData());
    QVERIFY(!record.empty());
    QByteArray module;
    if (pe)
        module = runOptions ? moduleWithRunOptions(record) : readFile(SEVENZIP_MODULE);
    else
        module = runOptions ? elfWithRunOptions(dir.path(), record) : readFile(SEVENZIP_UNPACK);
    QVERIFY(!module.isEmpty());
    // Unlike quillonOutput's block, this one has no Progress line.
    const std::string block = std::string(";!@Install") + "@!UTF-8!\nTitle=\"app\"\n" +
                              "ExecuteFile=\"app.exe\"\n;!@Install" + "End@!\n";
    const QString path = dir.filePath("app.exe");
    // The output is the carrier image, then the block, then the encrypted archive.
    QVERIFY(writeFile(path,
                      module + QByteArray::fromStdString(block) + readFile(dir.filePath("a.7z"))));

    // All three commands run before any check, so failing rows can assert the same things of each.
    const Run list = unpack({"l", path}), test = unpack({"t", path});
    const Run x = unpack({"x", path, dir.filePath("out")});
    // On failure, each command must exit 1, match the pattern, and keep the password out of
    // stderr. Extraction must leave nothing, checked by an empty listTree of out.
    if (!error.isEmpty()) {
        for (const Run &run : {list, test, x}) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(QString::fromUtf8(run.err).contains(QRegularExpression(error)),
                     run.err.constData());
            QVERIFY(!run.err.contains(kPassword));
        }
        QCOMPARE(listTree(dir.filePath("out")), QStringList());
        return;
    }
    QVERIFY2(list.exitCode == 0, list.err.constData());
    QVERIFY(list.out.contains("app.exe") && list.out.contains("dir/x.txt"));
    QVERIFY2(test.exitCode == 0, test.err.constData());
    QVERIFY2(x.exitCode == 0, x.err.constData());
    QCOMPARE(readFile(dir.filePath("out/app.exe")), QByteArray("main program"));
    QCOMPARE(readFile(dir.filePath("out/dir/x.txt")), QByteArray("inside"));
}

// A block and an archive hidden in the slack of the PE headers: quillon-unpack
// reads what the module runs, the payload after the image.
void TestUnpack::decoyInImageHeaders()
{
    QTemporaryDir dir;
    // Builds a configuration block whose ExecuteFile is exe.
    auto block = [](const char *exe) {
        return std::string(";!@Install") + "@!UTF-8!\nTitle=\"app\"\nExecuteFile=\"" + exe +
               "\"\n;!@Install" + "End@!\n";
    };
    // The decoy is a complete block and archive of its own, naming harmless.txt.
    const std::string decoy =
        block("harmless.txt") + copyArchive({{"harmless.txt", "nothing to see", false, false}});
    // minimalPe embeds the decoy in the image. The real block and kFiles archive follow the image,
    // so an earlier match of the block markers is the wrong one.
    const std::string output = minimalPe(decoy) + block("app.exe") + copyArchive(kFiles);
    const QString path = dir.filePath("app.exe");
    QVERIFY(writeFile(path, QByteArray::fromStdString(output)));

    Run list = unpack({"l", path});
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains("app.exe") && list.out.contains("dir/x.txt") &&
                 !list.out.contains("harmless.txt"),
             list.out.constData());
    Run x = unpack({"x", path, dir.filePath("out")});
    QVERIFY2(x.exitCode == 0, x.err.constData());
    // The exact tree proves nothing of the decoy was extracted.
    QCOMPARE(listTree(dir.filePath("out")), QStringList({"app.exe", "dir/", "dir/x.txt"}));
}

void TestUnpack::links_data()
{
    QTest::addColumn<QString>("link");  // made inside the root before extracting
    QTest::addColumn<bool>("toFolder"); // the link points at a folder
    QTest::newRow("file through a link") << "app.exe" << false;
    QTest::newRow("folder through a link") << "dir" << true;
}

// Never writes through a symbolic link that is already in the root.
void TestUnpack::links()
{
    QFETCH(QString, link);
    QFETCH(bool, toFolder);
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + "/app.exe", "keep me"));
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root));
    // The folder row names the link "dir" and points it at outside, so extracting dir/x.txt
    // through it would create outside/x.txt. The file row points app.exe at outside/app.exe.
    const QString target = toFolder ? outside : outside + "/app.exe";
    // The link is created before extraction, as a leftover in the destination.
    QVERIFY(::symlink(target.toLocal8Bit().constData(),
                      (root + '/' + link).toLocal8Bit().constData()) == 0);
    const QString archive = dir.filePath("a.7z");
    QVERIFY(writeFile(archive, QByteArray::fromStdString(copyArchive(kFiles))));

    Run x = unpack({"x", archive, root});
    QCOMPARE(x.exitCode, 1);
    // A refusal is one prefixed line on stderr with exit code 1.
    QVERIFY2(x.err.startsWith("quillon-unpack: ") && x.err.count('\n') == 1, x.err.constData());
    QCOMPARE(readFile(outside + "/app.exe"), QByteArray("keep me"));
    // outside must still hold only app.exe: nothing was written through a folder link.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"app.exe"});
    QVERIFY(QFileInfo(root + '/' + link).isSymLink()); // what was there stays
}

void TestUnpack::overwritesRegularFiles()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root + "/dir"));
    // The old content is longer than "main program", so an exact comparison afterwards also
    // catches bytes left over from a write without truncation.
    QVERIFY(writeFile(root + "/app.exe", "old content that is longer"));
    QVERIFY(writeFile(root + "/mine.txt", "not in the archive"));
    const QString archive = dir.filePath("a.7z");
    QVERIFY(writeFile(archive, QByteArray::fromStdString(copyArchive(kFiles))));
    Run x = unpack({"x", archive, root});
    QVERIFY2(x.exitCode == 0, x.err.constData());
    QCOMPARE(readFile(root + "/app.exe"), QByteArray("main program"));
    // Files that are not in the archive stay as they were.
    QCOMPARE(readFile(root + "/mine.txt"), QByteArray("not in the archive"));
}

void TestUnpack::existingFiles_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("content"); // of app.exe afterwards
    QTest::addColumn<QStringList>("tree");   // of the root afterwards
    // Builds each row's archive from a File list. The fourth File field is set only in the bad-CRC
    // rows.
    auto row = [](const char *tag, const std::vector<File> &files, int exitCode,
                  const char *content, const QStringList &tree) {
        QTest::newRow(tag) << QByteArray::fromStdString(copyArchive(files)) << exitCode
                           << QByteArray(content) << tree;
    };
    // The root's tree before extraction. Failing rows expect exactly this tree back.
    const QStringList before{"app.exe", "mine.txt"};
    row("checked file replaces it", {{"app.exe", "new", false, false}}, 0, "new", before);
    // The only entry fails its CRC, so the old app.exe must survive unchanged.
    row("bad CRC leaves it", {{"app.exe", "new content, shorter", false, true}}, 1,
        "old content that is longer", before);
    // new.txt is extracted before app.exe fails, yet the expected tree lacks it: a failed run
    // removes what it added.
    row("bad CRC after a new file",
        {{"new.txt", "fresh", false, false}, {"app.exe", "x", false, true}}, 1,
        "old content that is longer", before);
    // app.exe was replaced and checked before a later entry failed. The replacement stays, and the
    // failed other.txt is gone.
    row("bad CRC after replacing it",
        {{"app.exe", "new", false, false}, {"other.txt", "bad", false, true}}, 1, "new", before);
    // A successful run adds new.txt and leaves app.exe alone.
    row("new file beside it", {{"new.txt", "fresh", false, false}}, 0, "old content that is longer",
        before + QStringList{"new.txt"});
}

// A file that was there is replaced by a checked file or left as it was;
// nothing of a failed run stays behind, temporary files included.
void TestUnpack::existingFiles()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, tree);
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    QVERIFY(writeFile(root + "/app.exe", "old content that is longer"));
    QVERIFY(writeFile(root + "/mine.txt", "not in the archive"));
    const QString path = dir.filePath("a.7z");
    QVERIFY(writeFile(path, archive));
    Run x = unpack({"x", path, root});
    QVERIFY2(x.exitCode == exitCode, x.err.constData());
    QCOMPARE(readFile(root + "/app.exe"), content);
    QCOMPARE(readFile(root + "/mine.txt"), QByteArray("not in the archive"));
    // The expected names are sorted before the exact comparison. Any leftover, such as a temporary
    // file, makes the lists differ.
    tree.sort();
    QCOMPARE(listTree(root), tree);
}

void TestUnpack::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Usage errors exit 2. Failures to open the archive, in the last two rows, exit 1.
    QTest::newRow("no arguments") << QStringList{} << 2;
    // Only l, t and x are accepted.
    QTest::newRow("unknown command") << QStringList{"e", "a.7z"} << 2;
    // An output folder is accepted for x only.
    QTest::newRow("outdir for l") << QStringList{"l", "a.7z", "out"} << 2;
    QTest::newRow("too many") << QStringList{"x", "a.7z", "out", "more"} << 2;
    QTest::newRow("missing archive") << QStringList{"t", "/nonexistent/a.7z"} << 1;
    QTest::newRow("folder as archive") << QStringList{"t", "/"} << 1;
}

void TestUnpack::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const Run run = unpack(args);
    QCOMPARE(run.exitCode, exitCode);
    // Every refusal, usage error or not, writes something to stderr.
    QVERIFY(!run.err.isEmpty());
}

QTEST_GUILESS_MAIN(TestUnpack)
#include "tst_unpack.moc"
