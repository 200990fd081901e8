// quillon-resedit, our resource editor, driven through its command line.
#include "peimage.h"
#include "reswritetest.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillon;
using namespace reswritetest;

namespace {

// Result of one tool run: exitCode stays -1 unless the process ended normally within the time
// limit, so a crash or a hang fails every check that wants 0 or a positive code.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs the tool with stdout and stderr merged, so output holds all it printed, trimmed of
// surrounding whitespace; the failure tests rely on that to demand a single line.
Run runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // waitForFinished gives up after 60 seconds, and whatever was printed by then is still read.
    tool.start(QStringLiteral(RESWRITE_TOOL), arguments);
    Run run;
    if (tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit)
        run.exitCode = tool.exitCode();
    run.output = QString::fromLocal8Bit(tool.readAll()).trimmed();
    return run;
}

// Builds the arguments every test starts from, opening and saving the same file. Positions are
// fixed: -save's path at index 3, the action at 5, the mask at 9 and the -log option at 10.
// failuresLeaveTargetUntouched overwrites them by index, so reordering this list breaks those
// rows.
QStringList standardArguments(const QString &target, const QString &ico, const QString &log)
{
    return {QStringLiteral("-open"),     target,
            QStringLiteral("-save"),     target,
            QStringLiteral("-action"),   QStringLiteral("addoverwrite"),
            QStringLiteral("-resource"), ico,
            QStringLiteral("-mask"),     QStringLiteral("ICONGROUP,1,"),
            QStringLiteral("-log"),      log};
}

// True only when parsePe accepts the array; image is filled by parsePe.
bool parse(const QByteArray &bytes, pe::PeImage &image)
{
    return pe::parsePe(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                       static_cast<std::uint64_t>(bytes.size()), image)
        .ok();
}

// Data of the resource with this numeric type and name, looked up without a language, or an empty
// array when there is none; addsMissingGroup uses the empty result as the test for absence.
QByteArray resourceData(const pe::PeImage &image, std::uint16_t type, std::uint16_t name)
{
    const pe::Resource *r =
        pe::findResource(image, pe::ResId::fromId(type), pe::ResId::fromId(name));
    return r ? toBytes(r->data) : QByteArray();
}

} // namespace

class TestTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replacesGroupOne_data();
    void replacesGroupOne();
    void addsMissingGroup();
    void logDestinations();
    void failuresLeaveTargetUntouched_data();
    void failuresLeaveTargetUntouched();

private:
    QString copyFixture(const QString &name);
    // Holds every copy, log and scratch file; failuresLeaveTargetUntouched compares its file list
    // before and after a run.
    QTemporaryDir m_dir;
    // Counts copies so each gets its own prefix, e.g. t1_fixture64.exe then t2_fixture32.exe, and
    // data rows never share a target.
    int m_count = 0;
};

void TestTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The fixture programs are built with mingw-w64; without it every test would fail for that
    // reason alone.
    QVERIFY2(RESWRITE_HAVE_MINGW, "mingw-w64 is needed for the test programs");
}

// Copies a fixture into the temporary directory under a fresh name with owner read, write and
// execute, so replacesGroupOne can check that the execute bit survives the tool's save.
QString TestTool::copyFixture(const QString &name)
{
    const QString target = m_dir.filePath(QStringLiteral("t%1_%2").arg(++m_count).arg(name));
    QFile::copy(fixture(name), target);
    QFile::setPermissions(target,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return target;
}

void TestTool::replacesGroupOne_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::newRow("PE32+") << "fixture64.exe";
    QTest::newRow("PE32") << "fixture32.exe";
}

void TestTool::replacesGroupOne()
{
    QFETCH(QString, fixtureName);
    const QString target = copyFixture(fixtureName);
    pe::PeImage before;
    // Parsed before the run so group 2's bytes can be compared after it.
    QVERIFY(parse(readAll(target), before));
    // Fixture: group 1 uses images 1 and 2, group 2 images 3 and 4.
    const QByteArray group2 = resourceData(before, pe::kRtGroupIcon, 2);

    const Run run = runTool(
        standardArguments(target, fixture(QStringLiteral("new.ico")), QStringLiteral("NUL")));
    // Exit 0 and no output at all: with -log NUL nothing reaches the console.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QString());

    pe::PeImage after;
    QVERIFY(parse(readAll(target), after));
    // Group 1 must exist under language 1033 after the save.
    QVERIFY(
        pe::findResource(after, pe::ResId::fromId(pe::kRtGroupIcon), pe::ResId::fromId(1), 1033));
    // The new group lists the ICO's images, in order, under fresh numbers.
    const QByteArray ico = readAll(fixture(QStringLiteral("new.ico")));
    const QByteArray group = resourceData(after, pe::kRtGroupIcon, 1);
    // A group resource is a 6-byte header and one 14-byte entry per image; new.ico has three
    // images, so 6 + 3 * 14 = 48 bytes.
    QCOMPARE(group.size(), 6 + 3 * 14);
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        // Group entry i starts at 6 + 14 * i and the matching ICO directory entry at 6 + 16 * i;
        // their first 12 bytes must agree.
        const QByteArray entry = group.mid(6 + 14 * i, 14);
        QCOMPARE(entry.left(12), ico.mid(6 + 16 * i, 12)); // size, colours, planes, bits, length
        // The last two bytes of a group entry are the little-endian RT_ICON number, e.g. bytes 05
        // 00 give image 5.
        const int id = static_cast<quint8>(entry[12]) | (static_cast<quint8>(entry[13]) << 8);
        ids.append(id);
        // In an ICO directory entry the image length is at byte 8 and its offset in the file at
        // byte 12, so each RT_ICON resource must equal that slice of the file.
        const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 6 + 16 * i + 12);
        const quint32 length = qFromLittleEndian<quint32>(ico.constData() + 6 + 16 * i + 8);
        QCOMPARE(resourceData(after, pe::kRtIcon, static_cast<std::uint16_t>(id)),
                 ico.mid(offset, length));
    }
    // Images 1 and 2 were only group 1's: freed and reused; 3 and 4 stay for group 2.
    QCOMPARE(ids, (QList<int>{1, 2, 5}));
    QCOMPARE(resourceData(after, pe::kRtGroupIcon, 2), group2);
    // Five RT_ICON resources in all: the new 1, 2 and 5 plus group 2's 3 and 4, so nothing freed
    // is left behind.
    QCOMPARE(pe::resourceNames(after, pe::ResId::fromId(pe::kRtIcon)).size(), std::size_t{5});
    // The save must keep the execute permission set in copyFixture.
    QVERIFY(QFileInfo(target).permissions() & QFileDevice::ExeOwner);
}

void TestTool::addsMissingGroup()
{
    // Wine's programs name their icon groups otherwise: group 1 is added in 1033.
    const QString source =
        QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winver.exe");
    // Skips rather than fails where that file is absent.
    if (!QFile::exists(source))
        QSKIP("Wine's programs are not installed");
    const QString target = m_dir.filePath(QStringLiteral("winver.exe"));
    QVERIFY(QFile::copy(source, target));
    // Copied read-write without execute, since this test checks only the resources.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    pe::PeImage before;
    QVERIFY(parse(readAll(target), before));
    // The start has no numeric group 1, so the tool must add one rather than replace it.
    QVERIFY(resourceData(before, pe::kRtGroupIcon, 1).isEmpty());
    const Run run = runTool(
        standardArguments(target, fixture(QStringLiteral("new.ico")), QStringLiteral("/dev/null")));
    QCOMPARE(run.exitCode, 0);
    pe::PeImage after;
    QVERIFY(parse(readAll(target), after));
    QVERIFY(
        pe::findResource(after, pe::ResId::fromId(pe::kRtGroupIcon), pe::ResId::fromId(1), 1033));
    // One new group plus the three images of new.ico make four more resources, with none removed.
    QCOMPARE(after.resources.size(), before.resources.size() + 4);
}

void TestTool::logDestinations()
{
    const QString target = copyFixture(QStringLiteral("fixture32.exe"));
    const QString log = m_dir.filePath(QStringLiteral("editor.log"));
    QCOMPARE(runTool(standardArguments(target, fixture(QStringLiteral("new.ico")), log)).exitCode,
             0);
    // The log is read as UTF-8 and must report the replacement; its text is shown if the check
    // fails.
    const QString text = QString::fromUtf8(readAll(log));
    QVERIFY2(text.contains(QStringLiteral("replaced icon group")), qPrintable(text));

    // NUL and /dev/null make no file anywhere.
    QDir::setCurrent(m_dir.path());
    // With the current directory set to the temporary dir, a tool treating NUL as an ordinary
    // relative name would create m_dir/NUL, which the next check catches.
    QCOMPARE(runTool(standardArguments(target, fixture(QStringLiteral("new.ico")),
                                       QStringLiteral("NUL")))
                 .exitCode,
             0);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("NUL"))));
}

void TestTool::failuresLeaveTargetUntouched_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("expected"); // start of the one line of output

    // Each row names a problem that the test turns into bad arguments or bad files, and the start
    // of the single error line the tool must print.
    QTest::newRow("unknown action") << "action"
                                    << "unknown action: delete";
    QTest::newRow("unsupported mask type") << "mask-type"
                                           << "unsupported mask: BITMAP,1,";
    QTest::newRow("mask name zero") << "mask-zero"
                                    << "unsupported mask: ICONGROUP,0,";
    QTest::newRow("unknown option") << "option"
                                    << "unknown option: -script";
    QTest::newRow("missing option") << "missing"
                                    << "missing option: -mask";
    QTest::newRow("missing icon file") << "ico-missing"
                                       << "cannot read icon file:";
    QTest::newRow("not an icon") << "ico-text"
                                 << "bad icon file:";
    QTest::newRow("icon image past the end") << "ico-truncated"
                                             << "bad icon file:";
    QTest::newRow("target not a program") << "target-text"
                                          << "not a usable executable:";
    QTest::newRow("target missing") << "target-missing"
                                    << "cannot read target:";
    QTest::newRow("log cannot be opened") << "log-dir"
                                          << "cannot open log file:";
    QTest::newRow("save into missing dir") << "save-missing"
                                           << "cannot save";
}

void TestTool::failuresLeaveTargetUntouched()
{
    QFETCH(QString, problem);
    QFETCH(QString, expected);
    // Each row starts from a fresh copy and the standard arguments; the branches below change one
    // thing each.
    QString target = copyFixture(QStringLiteral("fixture32.exe"));
    QString ico = fixture(QStringLiteral("new.ico"));
    QString log = QStringLiteral("NUL");
    if (problem == QLatin1String("ico-missing"))
        ico = m_dir.filePath(QStringLiteral("none.ico"));
    if (problem == QLatin1String("ico-text")) {
        ico = m_dir.filePath(QStringLiteral("text.ico"));
        writeAll(ico, "this is not an icon");
    }
    if (problem == QLatin1String("ico-truncated")) {
        ico = m_dir.filePath(QStringLiteral("cut.ico"));
        // Keeps the first 200 bytes of new.ico, so the icon directory is still there but the image
        // it describes runs past the end of the file.
        writeAll(ico, readAll(fixture(QStringLiteral("new.ico"))).left(200));
    }
    if (problem == QLatin1String("target-text")) {
        target = m_dir.filePath(QStringLiteral("text.exe"));
        // Has the MZ start of an executable and nothing after it, so the tool must call it
        // unusable rather than unreadable.
        writeAll(target, "MZ but nothing more");
    }
    if (problem == QLatin1String("target-missing"))
        target = m_dir.filePath(QStringLiteral("gone.exe"));
    // A directory as log path, which cannot be opened as a log file.
    if (problem == QLatin1String("log-dir"))
        log = m_dir.path();
    QStringList args = standardArguments(target, ico, log);
    // Index 5 is -action's value.
    if (problem == QLatin1String("action"))
        args[5] = QStringLiteral("delete");
    if (problem == QLatin1String("mask-type"))
        args[9] = QStringLiteral("BITMAP,1,");
    if (problem == QLatin1String("mask-zero"))
        args[9] = QStringLiteral("ICONGROUP,0,");
    // Index 10 is the -log option itself, so -script takes its place and the log path follows it.
    if (problem == QLatin1String("option"))
        args[10] = QStringLiteral("-script");
    // Keeps the first eight arguments, up to -resource and its file, dropping -mask and -log; the
    // tool must name -mask.
    if (problem == QLatin1String("missing"))
        args = args.mid(0, 8);
    // Index 3 is -save's path, here inside a directory that does not exist.
    if (problem == QLatin1String("save-missing"))
        args[3] = m_dir.filePath(QStringLiteral("no/such/dir/out.exe"));

    const QByteArray before = readAll(target);
    // With the byte comparison, this list proves that a failure neither changes the target nor
    // leaves a temporary or log file behind.
    const QStringList filesBefore = QDir(m_dir.path()).entryList(QDir::Files);
    const Run run = runTool(args);
    // A positive code, so a crash or timeout (-1) fails too.
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.output.startsWith(expected), qPrintable(run.output));
    // Exactly one line: the trimmed output may hold no newline.
    QCOMPARE(run.output.count(QLatin1Char('\n')), 0);
    QCOMPARE(readAll(target), before);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), filesBefore);
}

QTEST_GUILESS_MAIN(TestTool)
#include "tst_resedit.moc"
