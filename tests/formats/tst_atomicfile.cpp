// The atomic file write: contents and mode kept, a link followed or replaced
// as asked, and a failed write leaving no stray files.
#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <vector>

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

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
