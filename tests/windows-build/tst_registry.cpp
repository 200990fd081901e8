// The window's settings on Windows: stored in the registry under
// HKCU\Software\Vumo\Quillon, read there with the system's calls, and
// restored by the next window.
#include "guitest.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <vector>

#include <windows.h>

namespace {

// All reads in this test go to this key under HKEY_CURRENT_USER.
const wchar_t *const kStoreKey = L"Software\\Vumo\\Quillon";

// The text field is filled only for REG_SZ and the number field only for REG_DWORD. Because one
// value is reused across reads, the field of the other kind keeps its earlier content.
struct RegistryValue
{
    DWORD type = REG_NONE;
    QString text;
    DWORD number = 0;
};

// The first call gets the type and the byte size, and the second call reads the data. A value that
// does not exist returns false, and the reset check relies on that.
bool readValue(const QString &name, RegistryValue &value)
{
    const std::wstring wname = name.toStdWString();
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kStoreKey, wname.c_str(), RRF_RT_ANY, &value.type, nullptr,
                     &size) != ERROR_SUCCESS)
        return false;
    // One extra zeroed wchar_t keeps the string terminated even when the stored data lacks a
    // terminator.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kStoreKey, wname.c_str(), RRF_RT_ANY, nullptr, data.data(),
                     &size) != ERROR_SUCCESS)
        return false;
    if (value.type == REG_DWORD)
        std::memcpy(&value.number, data.data(), sizeof value.number);
    else if (value.type == REG_SZ)
        value.text = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.data()));
    return true;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private:
    // Shared by every test function; its files are made once in initTestCase.
    QTemporaryDir tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("app/main.exe"))));
        // A second executable lets the test pick something other than the first entry, so the
        // restored choice proves it was read back.
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("app/other.exe"))));
    }

    void init() { isolateSettings(); }

    void roundTrip()
    {
        const QString folder = QDir::toNativeSeparators(tmp.filePath(QStringLiteral("app")));
        // Non-ASCII characters and a space check that wide strings survive the round trip.
        const QString output = QStringLiteral("C:\\输出 目录");
        {
            // This window lives in an inner scope, so it is gone before the reads and before the
            // second window is built.
            MainWindow window;
            GuiTestProbe probe(&window);
            probe.ui()->folderLineEdit->setText(folder);
            probe.populateMainExeList(folder);
            probe.ui()->mainExeComboBox->setCurrentIndex(
                probe.ui()->mainExeComboBox->findText(QStringLiteral("other.exe")));
            probe.ui()->outputLineEdit->setText(output);
            // Index 5 must come back as a REG_DWORD of 5, while the checkbox below is stored as
            // the REG_SZ text "false".
            probe.ui()->cmbCompression->setCurrentIndex(5);
            probe.ui()->chkCleanup->setChecked(false);
            probe.saveSettings();
        }

        RegistryValue value;
        QVERIFY(readValue(QStringLiteral("folderPath"), value));
        QCOMPARE(value.type, DWORD(REG_SZ));
        QCOMPARE(value.text, folder);
        QVERIFY(readValue(QStringLiteral("outputPath"), value));
        QCOMPARE(value.text, output);
        QVERIFY(readValue(QStringLiteral("lastExe"), value));
        QCOMPARE(value.text, QStringLiteral("other.exe"));
        QVERIFY(readValue(QStringLiteral("compressionLevel"), value));
        QCOMPARE(value.type, DWORD(REG_DWORD));
        QCOMPARE(value.number, DWORD(5));
        QVERIFY(readValue(QStringLiteral("cleanupEnabled"), value));
        QCOMPARE(value.text, QStringLiteral("false"));
        QVERIFY(readValue(QStringLiteral("language"), value));
        // The language is never set in this test, so zh_CN is what the untouched window saves.
        QCOMPARE(value.text, QStringLiteral("zh_CN"));

        MainWindow again;
        GuiTestProbe probe(&again);
        QCOMPARE(probe.ui()->folderLineEdit->text(), folder);
        QCOMPARE(probe.ui()->outputLineEdit->text(), output);
        QCOMPARE(probe.ui()->mainExeComboBox->currentText(), QStringLiteral("other.exe"));
        QCOMPARE(probe.ui()->cmbCompression->currentIndex(), 5);
        QVERIFY(!probe.ui()->chkCleanup->isChecked());
        // chkTemp was never touched, yet it is checked after the round trip.
        QVERIFY(probe.ui()->chkTemp->isChecked());

        // Reset empties the key itself.
        ModalDriver driver;
        driver.answer(QMessageBox::Yes);
        // The reset shows a question and then a notice; the driver is given Yes and Ok for them.
        driver.answer(QMessageBox::Ok);
        // The slot is called by name, and the QVERIFY fails if no such slot exists.
        QVERIFY(QMetaObject::invokeMethod(&again, "on_resetButton_clicked"));
        QTRY_COMPARE(driver.pending(), 0);
        // A false return means the value was removed, not just emptied.
        QVERIFY(!readValue(QStringLiteral("folderPath"), value));
        QVERIFY(!readValue(QStringLiteral("compressionLevel"), value));
    }
};

// QTEST_MAIN builds a full application object, which the widgets need.
QTEST_MAIN(TestRegistry)
#include "tst_registry.moc"
