// Executables edited by replaceExeIcon and writeVersionInfo, as Windows sees
// them: a probe built with mingw (fixtures/verinfo.c) asks Wine's
// GetFileVersionInfoW / VerQueryValueW / ExtractIconExW / FindResourceW, and
// edited programs, our self-extractor module among them, still run.
#include "jobtext.h"
#include "peimage.h"
#include "reswritetest.h"
#include "worker.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace reswritetest;

namespace {

QString windowsPath(const QString &unixPath)
{
    // In a default Wine prefix, drive Z: is the Unix root: "/tmp/x/p1.exe" becomes
    // "Z:\tmp\x\p1.exe".
    return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

class TestWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void editedProgram_data();
    void editedProgram();
    void editedModuleStillExtracts();
    void cliOutput_data();
    void cliOutput();

private:
    bool edit(const QString &path, const QString &versionLine = QString());
    bool runsAndStartsProgram(const QString &output, QString *why);
    QMap<QString, QString> probe(const QString &path);

    // Holds every copy, archive, marker and trace; QTemporaryDir deletes it when the test object
    // goes away.
    QTemporaryDir m_dir;
    // Counter that keeps file and directory names unique across rows and calls.
    int m_count = 0;
};

void TestWine::initTestCase()
{
    // Stops every test early when a needed tool is missing; ensureWinePrefix runs wineboot only
    // when the prefix has no system.reg.
    QVERIFY(m_dir.isValid());
    QVERIFY2(RESWRITE_HAVE_MINGW, "mingw-w64 is needed for the test programs");
    QVERIFY2(ensureWinePrefix(), "cannot prepare the Wine prefix");
}

bool TestWine::edit(const QString &path, const QString &versionLine)
{
    Worker worker;
    QStringList lines;
    connect(&worker, &Worker::logMessage, this, [&lines](const QString &l) { lines << l; });
    // The icon and version steps both run even when the first fails, so the log shows every
    // failure.
    const bool iconOk = worker.replaceExeIcon(path, readAll(fixture(QStringLiteral("new.ico"))));
    const bool versionOk = worker.writeVersionInfo(path, QStringLiteral("app.exe"));
    if (!iconOk || !versionOk)
        qWarning() << lines;
    const QString expected =
        versionLine.isEmpty()
            ? QStringLiteral("版本信息已写入并校验通过：Morvane Portable Application")
            : versionLine;
    if (lines.last() != expected)
        qWarning() << lines.last();
    // Success needs both steps and a last log line equal to the version line, which names the
    // description read back after writing.
    return iconOk && versionOk && lines.last() == expected;
}

QMap<QString, QString> TestWine::probe(const QString &path)
{
    // An empty map means the probe did not exit with 0, because runWine then returns a null array.
    return keyValues(runWine({fixture(QStringLiteral("verinfo.exe")), windowsPath(path)}));
}

void TestWine::editedProgram_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("runnable"); // this Wine runs 64-bit programs only
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("versionLine");
    const QString ours = QStringLiteral("Morvane Portable Application");
    QTest::newRow("mingw PE32+") << fixture(QStringLiteral("fixture64.exe")) << true << "2" << ours
                                 << QString();
    QTest::newRow("mingw PE32") << fixture(QStringLiteral("fixture32.exe")) << false << "2" << ours
                                << QString();
    // Its version resource is language-neutral: ours (0x0409) joins it, and
    // both Windows and our read-back find the neutral one first.
    QTest::newRow("wine winver") << QStringLiteral(
                                        "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winver.exe")
                                 << false << "" << QString()
                                 << QStringLiteral("版本信息已写入并校验通过：Windows Version");
}

void TestWine::editedProgram()
{
    QFETCH(QString, source);
    QFETCH(bool, runnable);
    QFETCH(QString, groups);
    QFETCH(QString, description);
    QFETCH(QString, versionLine);
    if (!QFile::exists(source))
        QSKIP("program not installed");
    // p1.exe, p2.exe, and so on, so rows never share a file.
    const QString path = m_dir.filePath(QStringLiteral("p%1.exe").arg(++m_count));
    QVERIFY(QFile::copy(source, path));
    // Owner write lets the edit change the copy; owner execute lets Wine start it.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(edit(path, versionLine));

    const auto seen = probe(path);
    if (!description.isEmpty()) {
        QCOMPARE(seen.value(QStringLiteral("description")), description);
        QCOMPARE(seen.value(QStringLiteral("version")), QStringLiteral("1.0.7.1"));
    }
    QCOMPARE(seen.value(QStringLiteral("group1")), QStringLiteral("48")); // 6 + 3 * 14 bytes
    if (!groups.isEmpty())
        QCOMPARE(seen.value(QStringLiteral("icons")), groups);
    QCOMPARE(seen.value(QStringLiteral("large")), QStringLiteral("32x32"));

    // Only the 64-bit fixture is started, and it must print "fixture ran".
    if (runnable)
        QCOMPARE(runWine({path}).trimmed(), QByteArray("fixture ran"));
}

void TestWine::editedModuleStillExtracts()
{
    // Qt resource path; the test is skipped when the module was not bundled.
    QFile bundled(QStringLiteral(":/resources/7zSD.sfx"));
    if (!bundled.exists())
        QSKIP("the self-extractor module is not in this build's bundle");
    const QString module = m_dir.filePath(QStringLiteral("module.exe"));
    QVERIFY(bundled.copy(module));
    QFile::setPermissions(module,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(edit(module));
    const auto seen = probe(module);
    QCOMPARE(seen.value(QStringLiteral("description")),
             QStringLiteral("Morvane Portable Application"));
    QCOMPARE(seen.value(QStringLiteral("group1")), QStringLiteral("48"));

    // Module + configuration + archive holding the fixture as app.exe.
    QDir work(m_dir.path());
    QVERIFY(work.mkpath(QStringLiteral("payload")));
    QVERIFY(QFile::copy(fixture(QStringLiteral("fixturegui.exe")),
                        m_dir.filePath(QStringLiteral("payload/app.exe"))));
    const QString archive = m_dir.filePath(QStringLiteral("payload.7z"));
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(m_dir.filePath(QStringLiteral("payload")));
    // Running 7zz inside payload and adding "." puts app.exe at the archive's root, the name the
    // configuration uses; -bd turns off the progress indicator.
    sevenZip.start(QStringLiteral("7zz"),
                   {QStringLiteral("a"), QStringLiteral("-bd"), archive, QStringLiteral(".")});
    QVERIFY(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
    const QString output = m_dir.filePath(QStringLiteral("app_portable.exe"));
    // The packed program is the edited module, then the configuration text, then the archive, in
    // that order.
    QVERIFY(writeAll(output, readAll(module) +
                                 quillon::buildSfxConfig(QStringLiteral("app.exe")).toUtf8() +
                                 readAll(archive)));

    QString why;
    QVERIFY2(runsAndStartsProgram(output, &why), qPrintable(why));
}

// Runs a packed output under Wine without any window; true when it exits
// with 0 after the packed fixture wrote its marker.
bool TestWine::runsAndStartsProgram(const QString &output, QString *why)
{
    // Numbered names keep a marker or trace from an earlier run from satisfying this one.
    const QString marker = m_dir.filePath(QStringLiteral("marker%1.txt").arg(++m_count));
    const QString trace = m_dir.filePath(QStringLiteral("trace%1.txt").arg(m_count));
    // The variables go into this process before runWine, because wineEnvironment copies the system
    // environment at that call, so Wine and the packed program inherit them.
    qputenv("FIXTURE_MARKER", windowsPath(marker).toUtf8());
    qputenv("QUILLON_SFX_NOUI", "1");
    qputenv("QUILLON_SFX_TRACE", windowsPath(trace).toUtf8());
    const QByteArray ran = runWine({output}, 240000);
    // Removed afterwards so later runs under Wine do not see them.
    qunsetenv("FIXTURE_MARKER");
    qunsetenv("QUILLON_SFX_TRACE");
    // why is filled before the result is known; callers print it only when this returns false.
    const QStringList traceLines = QString::fromUtf8(readAll(trace)).split(QLatin1Char('\n'));
    *why = QStringLiteral("the output did not run its program; trace:\n") +
           traceLines.mid(0, 12).join(QLatin1Char('\n'));
    // The output must both exit with 0 and let the packed fixture write its marker.
    return !ran.isNull() && readAll(marker).trimmed() == "fixture ran";
}

void TestWine::cliOutput_data()
{
    QTest::addColumn<bool>("userIcon");
    QTest::newRow("user icon") << true;
    QTest::newRow("icon extracted from the main program") << false;
}

// quillon-cli as a user runs it: the output shows the icon used, carries our
// version resource and starts its program under Wine.
void TestWine::cliOutput()
{
    QFETCH(bool, userIcon);
    const QString cli = QStringLiteral(RESWRITE_CLI);
    if (cli.isEmpty())
        QSKIP("quillon-cli is not part of this build");
    // A separate tree per row, so one row's output cannot satisfy the other.
    const QString root = m_dir.filePath(QStringLiteral("cli%1").arg(++m_count));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/src/data")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/out")));
    QVERIFY(QFile::copy(fixture(QStringLiteral("fixturegui.exe")),
                        root + QStringLiteral("/src/app.exe")));
    // A data file gives the package something besides the main program.
    QVERIFY(writeAll(root + QStringLiteral("/src/data/notes.txt"), "notes"));

    // Source directory, main program, output directory and compression level 1.
    QStringList args = {root + QStringLiteral("/src"), QStringLiteral("app.exe"),
                        root + QStringLiteral("/out"), QStringLiteral("--level"),
                        QStringLiteral("1")};
    const QString ico = fixture(QStringLiteral("new.ico"));
    if (userIcon)
        args << QStringLiteral("--icon") << ico;
    QProcess packer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the CLI's Qt start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    packer.setProcessEnvironment(env);
    packer.start(cli, args);
    QVERIFY(packer.waitForFinished(120000));
    const QString log = QString::fromUtf8(packer.readAllStandardOutput());
    QVERIFY2(packer.exitCode() == 0, qPrintable(log));
    // The log must name the icon's origin: the user's file or extraction from the main program.
    QVERIFY2(log.contains(userIcon ? QStringLiteral("使用用户提供的图标文件")
                                   : QStringLiteral("成功从主程序提取图标")),
             qPrintable(log));
    const QString output = root + QStringLiteral("/out/app.exe");

    // Icon group 1 of the output is the icon used.
    Worker worker;
    // The expected icon: the user's ICO, or the icon extracted from the same source program.
    const QByteArray used =
        userIcon ? readAll(ico) : worker.extractIconFromExe(root + QStringLiteral("/src/app.exe"));
    const auto seen = probe(output);
    QCOMPARE(seen.value(QStringLiteral("description")),
             QStringLiteral("Morvane Portable Application"));
    // The image count sits in bytes 4 and 5 of the ICO header.
    const int usedCount = qFromLittleEndian<quint16>(used.constData() + 4);
    // The group holds 6 header bytes plus 14 per image: 3 images give 48.
    QCOMPARE(seen.value(QStringLiteral("group1")), QString::number(6 + 14 * usedCount));
    // Compares the images themselves, in directory order, not just their count.
    QCOMPARE(groupImagesOf(readAll(output)), icoImagesOf(used));

    QString why;
    QVERIFY2(runsAndStartsProgram(output, &why), qPrintable(why));
}
QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
