// Worker's resource operations on Windows, through the Win32 layer (the
// loader, the shell's icon calls, the resource-update and version calls) and
// the bundled resource editor, each result read back with the system's calls.
#include "versioninfo.h"
#include "worker.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace {

std::wstring wide(const QString &path)
{
    // Gives the wide, backslash-separated form of a Qt path that the ...W calls below are handed.
    return QDir::toNativeSeparators(path).toStdWString();
}

// Builds the bytes of an ICO file of one solid 32×32 colour, so a test can later tell from the
// centre pixel alone whether the shell shows the icon that was written.
QByteArray icoOf(const QColor &colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    return bytes;
}

// The colour in the middle of the first icon the shell finds; invalid when
// there is none.
QColor shownIconColour(const QString &exe)
{
    HICON large = nullptr;
    // Asks for one large icon at index 0; a count other than 1 or a null handle means the file has
    // none.
    if (ExtractIconExW(wide(exe).c_str(), 0, &large, nullptr, 1) != 1 || !large)
        return QColor();
    const QImage image = QImage::fromHICON(large);
    // The handle is released only after QImage::fromHICON has made its own image from it.
    DestroyIcon(large);
    return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// The OriginalFilename value from the version resource's 040904B0 string table; empty when the
// file has no version resource or that table lacks the value.
QString originalFilename(const QString &exe)
{
    const std::wstring path = wide(exe);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    // A size of 0 still makes an empty buffer, but the condition below returns before the buffer
    // is used.
    std::vector<char> buffer(size);
    void *value = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, buffer.data()) ||
        !VerQueryValueW(buffer.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename", &value,
                        &length) ||
        !value)
        return QString();
    // VerQueryValueW points into `buffer`, so the text is copied into a QString before `buffer`
    // goes away.
    return QString::fromWCharArray(static_cast<const wchar_t *>(value));
}

} // namespace

class TestWorkerOps : public QObject
{
    Q_OBJECT

private:
    // Directory for every copied program, created once and shared by all test functions.
    QTemporaryDir tmp;
    // One Worker for all tests; each test that reads the log attaches its own QSignalSpy.
    Worker worker;

    // A fresh copy of a program of ours: the module (icon and version
    // resource) or the plain test program (neither).
    QString copyOf(const char *source, const QString &name)
    {
        const QString path = tmp.filePath(name);
        // QFile::copy does not overwrite, so a copy left by an earlier data row is removed first;
        // an empty path tells the caller the copy failed.
        QFile::remove(path);
        return QFile::copy(QString::fromUtf8(source), path) ? path : QString();
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void readIcons_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("module") << QStringLiteral(QUILLON_MODULE) << true;
        QTest::newRow("no icon") << QStringLiteral(QUILLON_ECHOARGS) << false;
        QTest::newRow("not a program") << QStringLiteral(QUILLON_NOT_PE) << false;
    }

    void readIcons()
    {
        QFETCH(QString, program);
        QFETCH(bool, hasIcon);
        // The usable-icon check and the extraction must agree: no icon, or a file that is no
        // program, gives empty bytes.
        QCOMPARE(worker.exeHasUsableIcon(program), hasIcon);
        const QByteArray ico = worker.extractIconFromExe(program);
        QCOMPARE(!ico.isEmpty(), hasIcon);
        if (hasIcon) {
            // Extracted bytes must pass both the worker's own ICO check and Qt's ICO reader.
            QVERIFY(worker.validateIcoData(ico));
            QImage image;
            QVERIFY(image.loadFromData(ico, "ICO"));
        }
    }

    void replaceIcon_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("program with an icon") << QByteArray(QUILLON_MODULE);
        QTest::newRow("program without one") << QByteArray(QUILLON_ECHOARGS);
    }

    void replaceIcon()
    {
        QFETCH(QByteArray, source);
        // A name with Chinese characters and a blank checks that the path survives the trip
        // through the wide calls.
        const QString exe = copyOf(source.constData(), QStringLiteral("图标 icon.exe"));
        QVERIFY(!exe.isEmpty());
        QSignalSpy log(&worker, &Worker::logMessage);
        QVERIFY2(worker.replaceExeIcon(exe, icoOf(QColor(20, 160, 40))),
                 qPrintable(log.isEmpty() ? QString() : log.last().at(0).toString()));
        // Index -1 with no output arrays asks for the icon count: exactly one icon afterwards,
        // also for the program that had none.
        QCOMPARE(ExtractIconExW(wide(exe).c_str(), -1, nullptr, nullptr, 0), 1u);
        QCOMPARE(shownIconColour(exe), QColor(20, 160, 40));
        QVERIFY(worker.exeHasUsableIcon(exe));
        // A successful replacement leaves no ".bak" copy beside the program.
        QVERIFY(!QFile::exists(exe + QStringLiteral(".bak")));
    }

    void replaceIconRefused()
    {
        // Not a program: refused, the file left as it was.
        const QString file = copyOf(QUILLON_NOT_PE, QStringLiteral("plain.exe"));
        // Snapshot of the file's bytes before the refused call, compared afterwards.
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!worker.replaceExeIcon(file, icoOf(Qt::blue)));
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    void versionWritten_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("replaces the module's") << QByteArray(QUILLON_MODULE);
        QTest::newRow("adds one") << QByteArray(QUILLON_ECHOARGS);
    }

    void versionWritten()
    {
        QFETCH(QByteArray, source);
        const QString exe = copyOf(source.constData(), QStringLiteral("版本 version.exe"));
        QVERIFY(!exe.isEmpty());
        // A non-ASCII name must come back unchanged from the version resource, both when one is
        // replaced and when one is added.
        QVERIFY(worker.writeVersionInfo(exe, QStringLiteral("主程序.exe")));
        QCOMPARE(originalFilename(exe), QStringLiteral("主程序.exe"));
    }

    void versionRefused()
    {
        // A file another handle holds without sharing: the update cannot open it.
        const QString exe = copyOf(QUILLON_ECHOARGS, QStringLiteral("locked.exe"));
        // Share mode 0 keeps every other open of the file failing while `lock` is held.
        const HANDLE lock = CreateFileW(wide(exe).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(lock != INVALID_HANDLE_VALUE);
        QSignalSpy log(&worker, &Worker::logMessage);
        QVERIFY(!worker.writeVersionInfo(exe, QStringLiteral("x.exe")));
        // Released before the log checks, which can end the test early.
        CloseHandle(lock);
        QVERIFY(!log.isEmpty());
        // The refusal must be logged, and its last message must begin with the warning prefix
        // "警告：".
        QVERIFY2(log.last().at(0).toString().startsWith(QStringLiteral("警告：")),
                 qPrintable(log.last().at(0).toString()));
    }
};

QTEST_MAIN(TestWorkerOps)
#include "tst_workerops.moc"
