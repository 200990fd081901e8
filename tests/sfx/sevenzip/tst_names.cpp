// Stored names to extraction paths: what is refused, what Windows mapping does.
#include "names.h"

#include <QtTest>

using quillon::sevenzip::mapEntryName;
using quillon::sevenzip::NameMapping;

// Drives mapEntryName with a table of stored names, each tried under the host mapping, the Windows
// mapping, or both.
class TestNames : public QObject
{
    Q_OBJECT
private slots:
    void mapping_data();
    void mapping();
};

// Each row gives a stored name, whether the Windows mapping is used, whether the name must be
// accepted, and the path expected when it is; refused rows carry an empty expected path that is
// never compared.
void TestNames::mapping_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected");

    // Refused in both mappings.
    const char *refused[] = {"../evil",
                             "a/../../evil",
                             "a/..",
                             "/etc/passwd",
                             "//server/share",
                             "\\\\server\\share\\x",
                             "\\\\?\\C:\\x",
                             "\\evil",
                             "C:/evil",
                             "c:evil",
                             "..\\evil",
                             "a\\..\\..\\b",
                             "",
                             ".",
                             "./",
                             "a/../b"};
    // Each refused name becomes two rows, one per mapping, so none of these depends on the
    // mapping; the empty name yields a tag with two spaces in it.
    for (const char *name : refused)
        for (bool windows : {false, true})
            QTest::addRow("refused %s %s", name, windows ? "win" : "host")
                << QString::fromUtf8(name) << windows << false << QString();

    auto ok = [](const char *tag, const char *stored, bool windows, const char *expected) {
        QTest::newRow(tag) << QString::fromUtf8(stored) << windows << true
                           << QString::fromUtf8(expected);
    };
    ok("plain", "dir/sub/file.txt", false, "dir/sub/file.txt");
    // Dot and empty components disappear, and so does the trailing slash: "./a//b/./c/" becomes
    // "a/b/c".
    ok("dot and empty components dropped", "./a//b/./c/", false, "a/b/c");
    // Only a whole ".." component is refused; ".." inside a name is ordinary text, while "a/../b"
    // above is refused even though it would stay inside the target.
    ok("dots inside names kept", "a..b/..c/c..", false, "a..b/..c/c..");
    ok("host keeps specials", "ab:c*?<>|\".txt", false, "ab:c*?<>|\".txt");
    ok("host keeps backslash", "a\\b", false, "a\\b");
    ok("host keeps device names", "CON.txt", false, "CON.txt");
    ok("host keeps trailing dot", "name.", false, "name.");
    ok("non-ASCII", "中文/crème 😀.txt", true, "中文/crème 😀.txt");
    // Under Windows each of the nine characters : * ? < > | " becomes one underscore, so the
    // length stays the same.
    ok("win specials", "ab:c*d?e<f>g|h\"i.txt", true, "ab_c_d_e_f_g_h_i.txt");
    ok("win control chars",
       "a\x01\x1F"
       "b",
       true, "a__b");
    // A backslash is not a separator under Windows either: it becomes an underscore here, and a
    // name that starts with one is refused above.
    ok("win backslash is not a separator", "dir\\file", true, "dir_file");
    // Every trailing dot and space is replaced, not removed: "name. ." ends in three underscores.
    ok("win trailing dots and spaces", "name. .", true, "name___");
    ok("win trailing in folder", "dir./x ", true, "dir_/x_");
    // Device names get a leading underscore, in any letter case and also when an extension
    // follows, as in "con.txt" and "Nul.tar.gz".
    ok("win CON", "CON", true, "_CON");
    ok("win con.txt", "sub/con.txt", true, "sub/_con.txt");
    ok("win nul.tar.gz", "Nul.tar.gz", true, "_Nul.tar.gz");
    ok("win COM1", "COM1", true, "_COM1");
    ok("win lpt9.log", "lpt9.log", true, "_lpt9.log");
    ok("win CONIN$", "conin$", true, "_conin$");
    ok("win CONOUT$.x", "CONOUT$.x", true, "_CONOUT$.x");
    // Only the exact device names count: COM0, COM10, CONSOLE and AUXfile pass unchanged.
    ok("win COM0 allowed", "COM0", true, "COM0");
    ok("win COM10 allowed", "COM10", true, "COM10");
    ok("win CONSOLE allowed", "CONSOLE", true, "CONSOLE");
    ok("win AUXfile allowed", "AUXfile", true, "AUXfile");
    // The expected "CON_" shows that the trailing dot is replaced before the device check sees the
    // name, so no prefix is added.
    ok("win CON. becomes CON_", "CON.", true, "CON_");
}

// The mapped path is compared only when the name is accepted; for a refused name only the result
// flag is checked.
void TestNames::mapping()
{
    QFETCH(QString, stored);
    QFETCH(bool, windows);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    std::string out;
    const bool result =
        mapEntryName(stored.toStdString(), windows ? NameMapping::Windows : NameMapping::Host, out);
    QCOMPARE(result, accepted);
    if (accepted)
        QCOMPARE(QString::fromStdString(out), expected);
}

QTEST_APPLESS_MAIN(TestNames)
#include "tst_names.moc"
