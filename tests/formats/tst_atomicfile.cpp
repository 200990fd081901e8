// The atomic file write: contents and mode kept, a link followed or replaced
// as asked, a failed write leaving no stray files, and the temporary files of
// killed writers told from live ones.
#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quillon;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray toBytes(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void atomicWrite();
    void staleTemporaries();

private:
    QTemporaryDir m_dir;
};

void TestAtomicFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestAtomicFile::atomicWrite()
{
    QDir dir(m_dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("atomic")) && dir.cd(QStringLiteral("atomic")));
    const QString target = dir.filePath(QStringLiteral("atomic.exe"));
    QVERIFY(writeAll(target, "old contents"));
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup));
    const std::vector<std::uint8_t> fresh(5000, 0x42);
    QVERIFY(writeFileAtomically(QFile::encodeName(target).toStdString(), fresh).ok());
    QCOMPARE(readAll(target), toBytes(fresh));
    QCOMPARE(QFile::permissions(target) & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                 QFileDevice::ReadGroup | QFileDevice::ReadUser | QFileDevice::WriteUser |
                 QFileDevice::ExeUser);

    // Through a link: the file it points at changes, the link stays.
    const QString link = dir.filePath(QStringLiteral("link.exe"));
    QVERIFY(QFile::link(target, link));
    QVERIFY(writeFileAtomically(QFile::encodeName(link).toStdString(), {1, 2, 3}).ok());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("\x01\x02\x03"));

    // A directory that does not exist: an I/O error and no stray files.
    int systemError = 0;
    const Error e = writeFileAtomically(
        QFile::encodeName(dir.filePath(QStringLiteral("missing/x.exe"))).toStdString(), fresh,
        systemError);
    QCOMPARE(e.kind, ErrorKind::Io);
    QCOMPARE(systemError, ENOENT);
    QCOMPARE(dir.entryList(QDir::Files | QDir::System).size(), 2);

    // Told not to follow a link, with a mode (the helper copies): the link
    // becomes a file of its own with exactly that mode; its target stays.
    const QString planted = dir.filePath(QStringLiteral("planted.exe"));
    QVERIFY(QFile::link(target, planted));
    AtomicWriteOptions options;
    options.followLink = false;
    options.mode = 0700;
    QVERIFY(
        writeFileAtomically(QFile::encodeName(planted).toStdString(), fresh, systemError, options)
            .ok());
    QVERIFY(!QFileInfo(planted).isSymLink());
    QCOMPARE(readAll(planted), toBytes(fresh));
    QCOMPARE(QFile::permissions(planted) & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QCOMPARE(readAll(target), QByteArray("\x01\x02\x03"));
}

#ifdef Q_OS_UNIX
namespace {

// A child process that opens an AtomicFile on `target`, writes to it and
// waits to be killed. Its pid once the temporary file exists; -1 on failure.
pid_t startWriter(const QString &target)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        AtomicFile file(QFile::encodeName(target).toStdString());
        int systemError = 0;
        const std::uint8_t bytes[4] = {1, 2, 3, 4};
        const bool ok = file.open(systemError).ok() && file.write(bytes, 4, systemError).ok();
        const char state = ok ? 'y' : 'n';
        (void)!::write(ready[1], &state, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char state = 'n';
    const bool started = pid > 0 && ::read(ready[0], &state, 1) == 1 && state == 'y';
    ::close(ready[0]);
    if (!started && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stopWriter(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace
#endif

void TestAtomicFile::staleTemporaries()
{
#ifndef Q_OS_UNIX
    QSKIP("the writers are forked processes");
#else
    QDir dir(m_dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("stale")) && dir.cd(QStringLiteral("stale")));
    const QString target = dir.filePath(QStringLiteral("app.exe"));
    const auto temporaries = [&dir] {
        return dir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    };

    // A writer killed while writing, and one still writing.
    const pid_t killed = startWriter(target);
    QVERIFY(killed > 0);
    const QStringList killedFiles = temporaries();
    QCOMPARE(killedFiles.size(), 1);
    stopWriter(killed);
    const pid_t live = startWriter(target);
    QVERIFY(live > 0);
    QStringList liveFiles = temporaries();
    for (const QString &name : killedFiles)
        liveFiles.removeAll(name);
    QCOMPARE(liveFiles.size(), 1);

    // Files nobody holds: one with a writer's name, and look-alikes.
    const QStringList kept{QStringLiteral("app.exe.tmp12"), QStringLiteral("app.exe.tmp1_2.bak"),
                           QStringLiteral("other.exe.tmp1_2"), QStringLiteral("app.exe.tmpx_2")};
    for (const QString &name : kept + QStringList{QStringLiteral("app.exe.tmp77_3")})
        QVERIFY(writeAll(dir.filePath(name), "left"));
    // A link with a writer's name is never followed or removed.
    QVERIFY(writeAll(dir.filePath(QStringLiteral("elsewhere")), "theirs"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")),
                        dir.filePath(QStringLiteral("app.exe.tmp5_6"))));

    removeStaleTemporaries(QFile::encodeName(target).toStdString());
    QStringList expected =
        kept + liveFiles +
        QStringList{QStringLiteral("elsewhere"), QStringLiteral("app.exe.tmp5_6")};
    expected.sort();
    QCOMPARE(temporaries(), expected);
    stopWriter(live);

    // Once its writer is gone, the last one goes too.
    removeStaleTemporaries(QFile::encodeName(target).toStdString());
    expected.removeAll(liveFiles.constFirst());
    QCOMPARE(temporaries(), expected);
#endif
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
