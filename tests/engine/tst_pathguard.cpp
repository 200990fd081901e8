// The same-file guard: paths compared by name (either case rule), and files
// on disk reached through a symbolic link or a hard link.
#include "pathguard.h"

#include "jobrun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Tests quillon::pathsNameSameFile, both on path strings with an explicit case rule and on real
// files in a temporary directory.
class PathGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void sameFileByName_data();
    void sameFileByName();
    void sameFileOnDisk();
};

void PathGuardTest::sameFileByName_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("same");

    QTest::newRow("identical") << "/x/app/app.exe"
                               << "/x/app/app.exe" << false << true;
    // Dot segments are resolved before the paths are compared, so './sub/..' cancels out.
    QTest::newRow("dot segments") << "/x/app/./sub/../app.exe"
                                  << "/x/app/app.exe" << false << true;
    // A doubled slash collapses into a single one.
    QTest::newRow("doubled slash") << "/x//app/app.exe"
                                   << "/x/app/app.exe" << false << true;
    QTest::newRow("case differs, case-sensitive") << "/x/app/APP.exe"
                                                  << "/x/app/app.exe" << false << false;
    // With Qt::CaseInsensitive, the drive letter and every component match regardless of case.
    QTest::newRow("case differs, Windows rule") << "C:/Apps/APP.exe"
                                                << "c:/apps/app.exe" << true << true;
    // A different file name is no match, even under the case-insensitive rule.
    QTest::newRow("different names") << "/x/app/app.exe"
                                     << "/x/app/app2.exe" << true << false;
}

void PathGuardTest::sameFileByName()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, same);

    QCOMPARE(
        quillon::pathsNameSameFile(a, b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive),
        same);
}

void PathGuardTest::sameFileOnDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program sits in a subfolder so that the link created below can point at the folder
    // rather than at the file.
    const QString program = dir.filePath(QStringLiteral("src/app.exe"));
    QVERIFY(writeFile(program, "program"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("other.exe")), "other"));
    // On Unix, QFile::link creates a symbolic link named 'link' that points to the 'src' folder.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("link"))));

    // A symbolic link to the folder, and a hard link to the file.
    QVERIFY(quillon::pathsNameSameFile(program, dir.filePath(QStringLiteral("link/app.exe"))));
#ifdef Q_OS_UNIX
    // POSIX link() adds a second directory entry for the same file; the two names share nothing as
    // text, so the guard must recognise them as one file on disk.
    QVERIFY(::link(QFile::encodeName(program).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("hard.exe"))).constData()) == 0);
    QVERIFY(quillon::pathsNameSameFile(program, dir.filePath(QStringLiteral("hard.exe"))));
#endif
    // Two distinct existing files are never the same, even when they sit in one folder.
    QVERIFY(!quillon::pathsNameSameFile(program, dir.filePath(QStringLiteral("other.exe"))));
    // A path that does not exist yet is compared by name only.
    QVERIFY(!quillon::pathsNameSameFile(program, dir.filePath(QStringLiteral("new.exe"))));
}

QTEST_GUILESS_MAIN(PathGuardTest)
#include "tst_pathguard.moc"
