// The icon and version step inside whole packaging jobs: the real archiver,
// our self-extractor module and, as resource editor, the stand-in script
// (fake_resedit.sh) that records its arguments and runs our editor. Also the
// way the output starts its program: the console subsystem and the manifest's
// execution level.
#include "peimage.h"
#include "pewriter.h"
#include "reswritetest.h"
#include "runoptions.h"
#include "worker.h"

#include <QProcess>
#include <QRegularExpression>

#include <functional>

#include <QTemporaryDir>
#include <QtTest>

using namespace quillon;
using namespace reswritetest;

namespace {

// Collects what one packaging run reports: every log line in order, one entry per finished signal
// so a test can demand exactly one, and the path where the output program should appear.
struct Job
{
    QStringList log;
    QList<bool> finished;
    QString output;
};

// An ICO of `count` 16x16 images, 8 bytes each: structurally sound.
QByteArray icoWithImages(int count)
{
    QByteArray ico;
    // Appends only the low 16 bits of v, low byte first (little-endian). Higher bits are dropped.
    auto put16 = [&ico](quint32 v) { ico.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    // Writes the low half, then the high half, giving a little-endian 32-bit value.
    auto put32 = [&put16](quint32 v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    put16(0);
    put16(1);
    put16(quint32(count));
    // First byte after the header and all entries. For 300 images this is 6 + 4800 = 4806.
    const quint32 directoryEnd = 6 + 16 * quint32(count);
    for (int i = 0; i < count; ++i) {
        // Width 16, height 16, no palette, reserved byte zero.
        ico.append("\x10\x10\0\0", 4);
        put16(1);
        put16(32);
        put32(8);
        // Offset of image i: the images lie back to back, 8 bytes apart.
        put32(directoryEnd + 8 * quint32(i));
    }
    for (int i = 0; i < count; ++i)
        ico.append(QByteArray(8, char(i)));
    return ico;
}

// True only when the PE parser accepts the whole byte array. Tests use it both as a check and to
// fill `image`.
bool parse(const QByteArray &bytes, pe::PeImage &image)
{
    return pe::parsePe(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                       static_cast<std::uint64_t>(bytes.size()), image)
        .ok();
}

} // namespace

class TestIconStep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void paths_data();
    void paths();
    void failedReplacementKeepsModuleIcon();
    void workCopyGoneEndsTheJob();
    void runMode_data();
    void runMode();
    void runOptions_data();
    void runOptions();

private:
    Job runJob(const QString &mainProgram, const QString &iconPath,
               const std::function<void(JobRequest &)> &adjust = {});

    // Holds every job directory, the arguments file and the test-made icons for the whole run.
    QTemporaryDir m_dir;
    // The resource-editor script writes this file only when it is invoked, so its presence after a
    // job shows the editor ran.
    QString m_argsFile;
    // The icon images of the bundled self-extractor module, used as the expected result whenever
    // no replacement should happen.
    QList<QByteArray> m_moduleImages;
    // Bumped by each runJob call, so each job gets its own directory: job1, job2 and so on.
    int m_count = 0;
};

void TestIconStep::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(RESWRITE_HAVE_MINGW, "mingw-w64 is needed for the test programs");
    m_moduleImages = groupImagesOf(readAll(QStringLiteral(":/resources/7zSD.sfx")));
    QVERIFY(!m_moduleImages.isEmpty());
    qputenv("RESWRITE_REAL_TOOL", RESWRITE_TOOL);
    m_argsFile = m_dir.filePath(QStringLiteral("args.txt"));
    qputenv("RESWRITE_ARGS_FILE", QFile::encodeName(m_argsFile));
}

void TestIconStep::init()
{
    // Deleting the record before each test keeps a record left by an earlier job from counting.
    // The mode goes back to "real" because two tests switch the script to failing behaviours.
    QFile::remove(m_argsFile);
    qputenv("RESWRITE_FAKE_MODE", "real");
}

Job TestIconStep::runJob(const QString &mainProgram, const QString &iconPath,
                         const std::function<void(JobRequest &)> &adjust)
{
    // The number is incremented before use, so the first job's directory is job1.
    const QString root = m_dir.filePath(QStringLiteral("job%1").arg(++m_count));
    QDir().mkpath(root + QStringLiteral("/src"));
    QDir().mkpath(root + QStringLiteral("/out"));
    // The main program is always copied in as app.exe, matching mainExeName, so the output path
    // below is always out/app.exe.
    QFile::copy(mainProgram, root + QStringLiteral("/src/app.exe"));
    writeAll(root + QStringLiteral("/src/readme.txt"), "data");

    Worker worker;
    Job job;
    // The lambdas capture the local `job` and use `worker` as context. They disconnect when
    // `worker` goes out of scope, so only signals emitted while worker.runJob runs are recorded.
    connect(&worker, &Worker::logMessage, &worker, [&job](const QString &l) { job.log << l; });
    connect(&worker, &Worker::finished, &worker, [&job](bool ok) { job.finished << ok; });
    JobRequest request;
    request.folderPath = root + QStringLiteral("/src");
    request.archivePath = root + QStringLiteral("/temp.7z");
    request.outputDir = root + QStringLiteral("/out");
    request.mainExeName = QStringLiteral("app.exe");
    request.iconPath = iconPath;
    request.compressionLevel = QStringLiteral("1");
    request.compressionMethod = QStringLiteral("LZMA");
    request.dictionarySize = QStringLiteral("64K");
    request.cleanupArchive = true;
    // Lets a test change any request field, or add files to the source folder, before the job
    // starts.
    if (adjust) {
        adjust(request);
    }
    worker.runJob(request);
    // Only the expected path is stored. Tests check themselves whether the file exists.
    job.output = root + QStringLiteral("/out/app.exe");
    return job;
}

void TestIconStep::paths_data()
{
    QTest::addColumn<QString>("icon");        // "" / a fixture / "missing" / "directory"
    QTest::addColumn<QString>("mainProgram"); // fixture name
    QTest::addColumn<QStringList>("lines");   // in this order, other lines between them allowed
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("iconUsed"); // "user", "extracted" or "module"

    // Expected log lines, compared as whole strings against the worker's output.
    const QString start = QStringLiteral("开始处理图标...");
    const QString tryExtract = QStringLiteral("尝试从主程序提取图标...");
    const QString extracted = QStringLiteral("成功从主程序提取图标");
    const QString noExtract = QStringLiteral("警告：无法从主程序提取有效图标，将保留 SFX 默认图标");
    const QString replacing = QStringLiteral("开始替换图标...");
    const QString replaced = QStringLiteral("图标替换完成");
    const QString noIcon = QStringLiteral("警告：没有可用的图标数据，将保留 SFX 默认图标");
    const QString version =
        QStringLiteral("版本信息已写入并校验通过：Morvane Portable Application");
    const QString userIcon = QStringLiteral("使用用户提供的图标文件");
    const QString invalid = QStringLiteral("警告：提供的图标文件无效，将尝试从主程序提取图标");

    QTest::newRow("no icon path: extraction without a warning")
        << ""
        << "fixturegui.exe"
        << QStringList{start, tryExtract, extracted, replacing, replaced, version}
        << QStringList{userIcon, invalid, noIcon} << "extracted";
    QTest::newRow("valid user icon: no extraction")
        << "new.ico"
        << "fixturegui.exe" << QStringList{start, userIcon, replacing, replaced, version}
        << QStringList{tryExtract, extracted} << "user";
    QTest::newRow("invalid user icon, failed extraction: no replacement")
        << "text.ico"
        << "plain.exe" << QStringList{start, invalid, tryExtract, noExtract, noIcon, version}
        << QStringList{replacing, extracted} << "module";
    // More images than the editor writes: refused by the check, so the
    // program's icon is used instead of leaving the module's.
    QTest::newRow("300-image user icon: extraction instead")
        << "many.ico"
        << "fixturegui.exe"
        << QStringList{start,     QStringLiteral("ICO 图像过多：共 300 张，最多 256 张"),
                       invalid,   tryExtract,
                       extracted, replacing,
                       replaced,  version}
        << QStringList{userIcon} << "extracted";
    QTest::newRow("missing user icon")
        << "missing"
        << "fixturegui.exe" << QStringList{start,      QStringLiteral("警告：图标文件不存在: %1"),
                                           tryExtract, extracted,
                                           replacing,  replaced,
                                           version}
        << QStringList{} << "extracted";
    QTest::newRow("user icon cannot be opened")
        << "directory"
        << "plain.exe" << QStringList{start,      QStringLiteral("警告：无法打开图标文件: %1"),
                                      tryExtract, noExtract,
                                      noIcon,     version}
        << QStringList{replacing} << "module";
}

void TestIconStep::paths()
{
    QFETCH(QString, icon);
    QFETCH(QString, mainProgram);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    QFETCH(QString, iconUsed);

    // An empty `icon` leaves the path empty, so the job gets no user icon at all.
    QString iconPath;
    if (icon == QLatin1String("missing")) {
        iconPath = m_dir.filePath(QStringLiteral("none.ico"));
    } else if (icon == QLatin1String("directory")) {
        iconPath = m_dir.filePath(QStringLiteral("folder.ico"));
        // A directory under an .ico name exists but cannot be opened as a file. That selects the
        // "cannot be opened" branch rather than "missing".
        QDir().mkpath(iconPath);
    } else if (icon == QLatin1String("text.ico")) {
        iconPath = m_dir.filePath(icon);
        writeAll(iconPath, "not an icon at all");
    } else if (icon == QLatin1String("many.ico")) {
        iconPath = m_dir.filePath(icon);
        QVERIFY(writeAll(iconPath, icoWithImages(300)));
    } else if (!icon.isEmpty()) {
        iconPath = fixture(icon);
    }
    // Only lines containing %1 are rewritten. They need the real path that the worker prints.
    for (QString &line : lines) {
        if (line.contains(QLatin1String("%1")))
            line = line.arg(iconPath);
    }
    // plain.exe: a program without any resources, so nothing can be extracted.
    QString program = fixture(mainProgram);
    // The row label plain.exe stands for the verinfo.exe fixture.
    if (mainProgram == QLatin1String("plain.exe"))
        program = fixture(QStringLiteral("verinfo.exe"));

    const Job job = runJob(program, iconPath);
    QCOMPARE(job.finished, QList<bool>{true});

    // Each expected line must appear after the previous match. With matches at 2, 5 and 9 the
    // check passes. If a line exists only before the last match, indexOf returns -1, which is not
    // greater than `at`, and the check fails.
    qsizetype at = -1;
    for (const QString &line : lines) {
        const qsizetype found = job.log.indexOf(line, at + 1);
        QVERIFY2(found > at, qPrintable(QStringLiteral("missing or out of order: ") + line +
                                        QStringLiteral("\n") + job.log.join('\n')));
        at = found;
    }
    // Absent lines must not appear anywhere in the log, in any position.
    for (const QString &line : absent)
        QVERIFY2(!job.log.contains(line), qPrintable(line));
    // The step sits between the archive and the output file.
    QVERIFY(job.log.indexOf(lines.last()) < job.log.indexOf(QStringLiteral("SFX模块写入成功")));
    // The editor is invoked exactly when an icon is written, whether supplied or extracted. It is
    // never invoked when the module keeps its icon.
    QCOMPARE(QFile::exists(m_argsFile), iconUsed != QLatin1String("module"));

    const QList<QByteArray> shown = groupImagesOf(readAll(job.output));
    if (iconUsed == QLatin1String("user")) {
        QCOMPARE(shown, icoImagesOf(readAll(iconPath)));
    } else if (iconUsed == QLatin1String("extracted")) {
        // The extracted case is compared against a fresh extraction from the same program, so the
        // test does not depend on which images the fixture holds.
        Worker worker;
        QCOMPARE(shown, icoImagesOf(worker.extractIconFromExe(program)));
    } else {
        QCOMPARE(shown, m_moduleImages);
    }
    pe::PeImage image;
    QVERIFY(parse(readAll(job.output), image));
    // The version resource is expected under type RT_VERSION, id 1, language 0x0409 in every row,
    // even when no icon was replaced.
    const pe::Resource *versionRes =
        pe::findResource(image, pe::ResId::fromId(pe::kRtVersion), pe::ResId::fromId(1), 0x0409);
    QVERIFY(versionRes);
    QVERIFY(toBytes(versionRes->data).contains(toBytesUtf16("Morvane Portable Application")));
}

void TestIconStep::failedReplacementKeepsModuleIcon()
{
    // The script now fails without reporting it, so the worker itself must detect the failure and
    // keep going.
    qputenv("RESWRITE_FAKE_MODE", "fail-silent");
    const Job job =
        runJob(fixture(QStringLiteral("fixturegui.exe")), fixture(QStringLiteral("new.ico")));
    QCOMPARE(job.finished, QList<bool>{true});
    const qsizetype warning =
        job.log.indexOf(QStringLiteral("警告：图标替换失败，将保留 SFX 默认图标"));
    // The index must be greater than 0 and not merely found, because earlier lines always precede
    // this warning.
    QVERIFY2(warning > 0, qPrintable(job.log.join('\n')));
    // The version line must follow the warning directly: no other step may log in between.
    QCOMPARE(job.log.at(warning + 1),
             QStringLiteral("版本信息已写入并校验通过：Morvane Portable Application"));
    QCOMPARE(groupImagesOf(readAll(job.output)), m_moduleImages);
}

void TestIconStep::workCopyGoneEndsTheJob()
{
    // The editor takes the work copy and its backup away: the module cannot
    // be read back.
    qputenv("RESWRITE_FAKE_MODE", "remove");
    const Job job =
        runJob(fixture(QStringLiteral("fixturegui.exe")), fixture(QStringLiteral("new.ico")));
    // The single finished signal reports failure, and the read error is the last thing logged.
    QCOMPARE(job.finished, QList<bool>{false});
    QVERIFY2(job.log.last() == QStringLiteral("错误：无法读取SFX模块"),
             qPrintable(job.log.join('\n')));
    QVERIFY(!QFileInfo::exists(job.output));
    // The intermediate archive stays beside the out directory even though cleanupArchive is set,
    // because the job stopped before cleanup.
    QVERIFY(
        QFileInfo::exists(QFileInfo(job.output).absolutePath() + QStringLiteral("/../temp.7z")));
}

namespace {

// Resource type 24 is the standard Windows manifest type.
const pe::ResId Manifest = pe::ResId::fromId(24);

// The first manifest of a PE image (an output: its module part); empty when
// there is none.
QString manifestOf(const QByteArray &file, std::uint16_t *subsystem = nullptr)
{
    pe::PeImage image;
    if (!parse(file, image))
        return QString();
    if (subsystem)
        *subsystem = image.subsystem;
    const std::vector<pe::ResId> names = pe::resourceNames(image, Manifest);
    // Takes the first name the image lists for the manifest type, whatever its id.
    const pe::Resource *res =
        names.empty() ? nullptr : pe::findResource(image, Manifest, names.front());
    return res ? QString::fromUtf8(reinterpret_cast<const char *>(res->data.data()),
                                   qsizetype(res->data.size()))
               : QString();
}

// A copy of `program` whose manifest asks for `level` ("" : no manifest).
bool withManifest(const QString &program, const QString &copy, const QString &level)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    if (pe::loadPeFile(QFile::encodeName(program).toStdString(), bytes, image).failed())
        return false;
    // Works on a copy of the resource list. The manifest with id 1 is dropped first, so an empty
    // `level` yields a program without that manifest.
    std::vector<pe::Resource> resources = image.resources;
    pe::removeResources(resources, Manifest, pe::ResId::fromId(1));
    if (!level.isEmpty()) {
        const QByteArray text =
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                "manifestVersion=\"1.0\"><trustInfo "
                "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                "<requestedExecutionLevel level=\"%1\" uiAccess=\"false\"/>"
                "</requestedPrivileges></security></trustInfo></assembly>\n")
                .arg(level)
                .toUtf8();
        pe::Resource manifest;
        manifest.type = Manifest;
        manifest.name = pe::ResId::fromId(1);
        // Language 0x0409, the standard identifier for US English.
        manifest.language = 0x0409;
        manifest.data.assign(text.begin(), text.end());
        pe::upsertResource(resources, manifest);
    }
    std::vector<std::uint8_t> out;
    // Rebuilds the whole image with the changed resource list, then writes the result to `copy`.
    // Either failure returns false without writing.
    if (pe::rebuildResources(bytes, image, resources, out).error.failed())
        return false;
    return writeAll(copy,
                    QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size())));
}

} // namespace

void TestIconStep::runMode_data()
{
    QTest::addColumn<QString>("program");      // fixture name
    QTest::addColumn<QString>("programLevel"); // its manifest's level; "" : no manifest
    QTest::addColumn<bool>("admin");           // the request's administrator flag
    QTest::addColumn<QString>("outputLevel");  // the output manifest's level
    QTest::addColumn<int>("subsystem");        // the output's

    // Expected output level: the program's own level, with "no manifest" treated as asInvoker,
    // unless the administrator flag is set, which forces requireAdministrator. Subsystem 2
    // (Windows GUI) is expected for the window fixture and 3 (console) for the console one.
    QTest::newRow("window program, asInvoker") << "fixturegui.exe"
                                               << "asInvoker" << false << "asInvoker" << 2;
    QTest::newRow("window program, no manifest") << "fixturegui.exe"
                                                 << "" << false << "asInvoker" << 2;
    QTest::newRow("requireAdministrator")
        << "fixturegui.exe"
        << "requireAdministrator" << false << "requireAdministrator" << 2;
    QTest::newRow("highestAvailable") << "fixturegui.exe"
                                      << "highestAvailable" << false << "highestAvailable" << 2;
    QTest::newRow("box checked") << "fixturegui.exe"
                                 << "asInvoker" << true << "requireAdministrator" << 2;
    QTest::newRow("box checked, highestAvailable program")
        << "fixturegui.exe"
        << "highestAvailable" << true << "requireAdministrator" << 2;
    QTest::newRow("console program") << "fixture64.exe"
                                     << "asInvoker" << false << "asInvoker" << 3;
    QTest::newRow("console program, box checked") << "fixture64.exe"
                                                  << "" << true << "requireAdministrator" << 3;
}

void TestIconStep::runMode()
{
    QFETCH(QString, program);
    QFETCH(QString, programLevel);
    QFETCH(bool, admin);
    QFETCH(QString, outputLevel);
    QFETCH(int, subsystem);

    // Uses the current count before runJob bumps it, so each row's copy gets a new name.
    const QString main = m_dir.filePath(QStringLiteral("main%1.exe").arg(m_count));
    QVERIFY(withManifest(fixture(program), main, programLevel));
    const Job job = runJob(main, QString(), [admin](JobRequest &r) { r.runAsAdmin = admin; });
    QCOMPARE(job.finished, QList<bool>{true});

    // The module's manifest with only the level changed.
    const QByteArray module = readAll(QStringLiteral(":/resources/7zSD.sfx"));
    const QString moduleManifest = manifestOf(module);
    // The expected text is derived by swapping this attribute, so the module manifest must contain
    // it for the comparison to mean anything.
    QVERIFY(moduleManifest.contains(QStringLiteral("level=\"asInvoker\"")));
    QString expected = moduleManifest;
    // Replaces every occurrence. When outputLevel is asInvoker the expected text equals the
    // module's manifest unchanged.
    expected.replace(QStringLiteral("level=\"asInvoker\""),
                     QStringLiteral("level=\"%1\"").arg(outputLevel));
    const QByteArray output = readAll(job.output);
    std::uint16_t outputSubsystem = 0;
    QCOMPARE(manifestOf(output, &outputSubsystem), expected);
    QCOMPARE(int(outputSubsystem), subsystem);

    // One line for each change, none without.
    const QString consoleLine = QStringLiteral("主程序为控制台程序，输出使用控制台子系统");
    const QString levelLine = QStringLiteral("输出启动时请求权限级别: %1").arg(outputLevel);
    // Each change is logged only when it happens: the console line only for subsystem 3, the level
    // line only for a level other than asInvoker.
    QCOMPARE(job.log.contains(consoleLine), subsystem == 3);
    QCOMPARE(job.log.contains(levelLine), outputLevel != QLatin1String("asInvoker"));
}

void TestIconStep::runOptions_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("line"); // the job's run options line; "" : none
    QTest::newRow("defaults") << false << false << "";
    QTest::newRow("extraction kept") << false << true << "运行选项已写入输出: 保留解压目录";
    QTest::newRow("encrypted") << true << false << "运行选项已写入输出: 加密文件内容";
    QTest::newRow("both") << true << true << "运行选项已写入输出: 保留解压目录、加密文件内容";
}

void TestIconStep::runOptions()
{
    QFETCH(bool, encrypt);
    QFETCH(bool, keep);
    QFETCH(QString, line);

    // With compression level 0 the archive stores files unchanged. Without encryption this marker
    // must therefore appear verbatim in the output.
    const QByteArray marker = "QUILLON-CONTENT-MARKER-7F3A";
    QString archive;
    const Job job =
        runJob(fixture(QStringLiteral("fixturegui.exe")), QString(), [&](JobRequest &r) {
            r.encrypt = encrypt;
            r.keepExtracted = keep;
            // The archive is kept so that it can be opened with different passwords below.
            r.cleanupArchive = false;
            r.compressionLevel = QStringLiteral("0"); // stored: in clear
            // Writes into the source folder inside the adjust hook, after runJob has created the
            // folder and before the worker runs.
            writeAll(r.folderPath + QStringLiteral("/secret-name.txt"), marker);
            archive = r.archivePath;
        });
    QCOMPARE(job.finished, QList<bool>{true});

    // The archiver's command line in the log: the password masked.
    const QStringList commands = job.log.filter(QStringLiteral("执行命令: "));
    QCOMPARE(commands.size(), 1);
    // The password is shown masked, followed by -mhe=on, the 7-Zip switch that also encrypts file
    // names. This holds exactly when encryption is requested.
    QCOMPARE(commands.first().contains(QStringLiteral(" -p*** -mhe=on")), encrypt);
    // Any run of 64 lowercase hex digits in any log line fails the test.
    const QRegularExpression password(QStringLiteral("[0-9a-f]{64}"));
    for (const QString &l : job.log) {
        QVERIFY2(!password.match(l).hasMatch(), qPrintable(l));
    }
    QCOMPARE(job.log.contains(line), !line.isEmpty());

    // The record in the output's module, and nothing with the defaults.
    const QByteArray output = readAll(job.output);
    pe::PeImage image;
    QVERIFY(parse(output, image));
    const pe::Resource *res = pe::findResource(image, pe::ResId::fromId(kRunOptionsType),
                                               pe::ResId::fromId(kRunOptionsName));
    // The run-options resource is written only when some option differs from the defaults.
    QCOMPARE(res != nullptr, encrypt || keep);
    if (!res) {
        return;
    }
    RunOptions options;
    QVERIFY(decodeRunOptions(res->data.data(), res->data.size(), options).ok());
    QCOMPARE(options.keepExtracted(), keep);
    QCOMPARE(options.encrypted(), encrypt);
    if (!encrypt) {
        QVERIFY(output.contains(marker));
        return;
    }
    // Checks the fixed key properties the record must carry: 32 key bytes, 19 cycles and no salt.
    QCOMPARE(options.key.size(), std::size_t(32));
    QCOMPARE(int(options.keyCycles), 19);
    QVERIFY(options.keySalt.empty());

    // Neither a name nor the content in clear, in the archive or the output.
    const QByteArray name16 = QByteArray("s\0e\0c\0r\0e\0t\0-\0n\0a\0m\0e\0", 22);
    QVERIFY(!output.contains(marker) && !output.contains(name16));
    // The archiver opens it only with the output's own password.
    const auto archiver = [&archive](const QString &pass, const QString &command) {
        QProcess p;
        p.start(QStringLiteral(RESWRITE_ARCHIVER), {command, QStringLiteral("-p") + pass, archive});
        // Closing stdin makes a password prompt end instead of waiting for input. A crash or
        // timeout yields -1, which is never 0.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    // Even listing must fail with a wrong password, because the headers are encrypted.
    QVERIFY(archiver(QStringLiteral("wrong"), QStringLiteral("l")) != 0);
    QCOMPARE(archiver(QString::fromStdU16String(options.password), QStringLiteral("t")), 0);
    // Our reader opens the output with the key it carries, as the module does.
    QProcess unpack;
    // Tests the output file itself, using only the key stored inside it.
    unpack.start(QStringLiteral(QUILLON_UNPACK), {QStringLiteral("t"), job.output});
    QVERIFY(unpack.waitForFinished(60000));
    QVERIFY2(unpack.exitCode() == 0, unpack.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(TestIconStep)
#include "tst_iconstep.moc"
