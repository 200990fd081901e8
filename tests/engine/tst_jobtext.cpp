// The pure helpers of the job: archiver output parsing, the configuration
// block, the main program's name and the archiver command line.
#include "jobtext.h"

#include <QtTest>

using quillon::ArchiverOutputParser;
using quillon::PathStyle;

// Data-driven QtTest cases for the job's text helpers; each *_data slot builds rows that QtTest
// feeds one at a time to the slot of the same name without the suffix, which reads the columns
// with QFETCH.
class JobTextTest : public QObject
{
    Q_OBJECT

private slots:
    void parser_data();
    void parser();
    void sfxConfig_data();
    void sfxConfig();
    void mainProgramName_data();
    void mainProgramName();
    void archiverArguments_data();
    void archiverArguments();
    void encryptedArgumentsShown();
};

void JobTextTest::parser_data()
{
    // Chunks are fed to one parser in order; each chunk gives at most one
    // progress value and one log line. -1 in `progress` stands for "none".
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("log");

    // Progress is the percentage scaled to 0..45 and truncated: 10 gives 4 (4.5), 35 gives 15
    // (15.75) and 100 gives 45. The second 35% equals the last value, so it gives no progress, and
    // because the chunk holds only a percentage it gives no log line either.
    QTest::newRow("rising percentages, repeat dropped")
        << QList<QByteArray>{"10%", "35%", "35%", "100%"} << QList<int>{4, 15, -1, 45}
        << QStringList{QString(), QString(), QString(), QString()};
    // Percentages above 100 are capped, so 150% yields the same 45 as 100%.
    QTest::newRow("above 100 capped at 45")
        << QList<QByteArray>{"150%"} << QList<int>{45} << QStringList{QString()};
    // An eleven-digit number does not fit in an int; the row expects no progress and the chunk
    // logged exactly as it came.
    QTest::newRow("int overflow counts as 0")
        << QList<QByteArray>{"99999999999%"} << QList<int>{-1} << QStringList{"99999999999%"};
    // 2147483647 is the largest int value, so it still parses and is capped to 45 like any other
    // value above 100.
    QTest::newRow("largest int does not overflow")
        << QList<QByteArray>{"2147483647%"} << QList<int>{45} << QStringList{QString()};
    // Only the first percentage in a chunk counts: 20 is below the earlier 50, so no progress is
    // reported, and the chunk holds more than a percentage, so it is logged whole; the later 90 is
    // never read.
    QTest::newRow("first match only, lower than highest")
        << QList<QByteArray>{"50%", "20% then 90%"} << QList<int>{22, -1}
        << QStringList{QString(), "20% then 90%"};
    // 0% matches the starting value and reports nothing, while 1% is new and scales to 0 (0.45
    // truncated), so a zero progress value is still emitted.
    QTest::newRow("0% at start gives nothing, 1% gives 0")
        << QList<QByteArray>{"0%", "1%"} << QList<int>{-1, 0} << QStringList{QString(), QString()};
    // Chunks are trimmed before they are compared: the padded 35% with a line break equals the
    // last value and is dropped silently, but the final 35% comes after 40, so it gives no
    // progress and is logged in trimmed form.
    QTest::newRow("same value trimmed not logged, lower value logged")
        << QList<QByteArray>{"35%", "  35%\r\n", "40%", " 35% "} << QList<int>{15, -1, 18, -1}
        << QStringList{QString(), QString(), QString(), "35%"};
    // Trimming leaves nothing here, so neither progress nor a log line comes out; the empty chunk
    // below must behave the same way.
    QTest::newRow("white space only")
        << QList<QByteArray>{" \r\n\t "} << QList<int>{-1} << QStringList{QString()};
    QTest::newRow("empty chunk") << QList<QByteArray>{QByteArray()} << QList<int>{-1}
                                 << QStringList{QString()};
    // Backspaces are not white space, so trimming removes only the trailing newline; 12 scales to
    // 5 (5.4), and since the chunk holds more than the percentage it is logged as well.
    QTest::newRow("text with percentage logged whole, control characters kept")
        << QList<QByteArray>{"\b\b 12% 3 + a.txt\n"} << QList<int>{5}
        << QStringList{"\b\b 12% 3 + a.txt"};
    // The first match, 5%, gives 2 (2.25); the later 9% is not read.
    QTest::newRow("backspaces inside are kept")
        << QList<QByteArray>{"5%\b\b\b\b 9%"} << QList<int>{2} << QStringList{"5%\b\b\b\b 9%"};
    // Text without a percentage is decoded as UTF-8 and logged with its trailing newline trimmed.
    QTest::newRow("plain text, UTF-8") << QList<QByteArray>{"Everything is Ok 完成\n"}
                                       << QList<int>{-1} << QStringList{"Everything is Ok 完成"};
}

void JobTextTest::parser()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, log);

    // A single parser serves all chunks of a row because the last reported percentage decides
    // whether a later one is new, lower or a repeat.
    ArchiverOutputParser parser;
    for (int i = 0; i < chunks.size(); ++i) {
        const ArchiverOutputParser::Step step = parser.parseArchiverOutput(chunks.at(i));
        // value_or(-1) turns an empty optional into the column's 'none' marker, so both can be
        // compared as ints.
        QCOMPARE(step.progress.value_or(-1), progress.at(i));
        QCOMPARE(step.logLine, log.at(i));
    }
}

void JobTextTest::sfxConfig_data()
{
    QTest::addColumn<QString>("mainExeName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("utf8Size");

    // The expected byte count is 73 fixed bytes of markers and keys plus the title and the
    // executable name in UTF-8, so 73 + 3 + 7 = 83.
    QTest::newRow("plain") << "app.exe"
                           << "app" << 83;
    // Only the last suffix is cut for the title: 'my.tool.exe' gives 'my.tool', which adds 7 + 11
    // bytes.
    QTest::newRow("last suffix only") << "my.tool.exe"
                                      << "my.tool" << 73 + 7 + 11;
    QTest::newRow("no suffix") << "tool"
                               << "tool" << 73 + 4 + 4;
    // Each of the two CJK characters takes 3 bytes in UTF-8, so the title counts 6 bytes and the
    // name 10, not 2 and 6.
    QTest::newRow("non-ASCII counts bytes") << "程序.exe"
                                            << "程序" << 73 + 6 + 10;
    // The name is inserted literally, and placeholders such as %1 are not replaced by anything.
    QTest::newRow("percent digits stay") << "%1app%2.exe"
                                         << "%1app%2" << 73 + 7 + 11;
}

void JobTextTest::sfxConfig()
{
    QFETCH(QString, mainExeName);
    QFETCH(QString, title);
    QFETCH(int, utf8Size);

    const QString block = quillon::buildSfxConfig(mainExeName);
    // The block is expected verbatim: the marker lines, the title, Progress off and ExecuteFile
    // set to the name, with each line ending in a bare line feed.
    const QString expected = QStringLiteral(";!@Install@!UTF-8!\nTitle=\"") + title +
                             QStringLiteral("\"\nProgress=\"no\"\nExecuteFile=\"") + mainExeName +
                             QStringLiteral("\"\n;!@InstallEnd@!\n");
    QCOMPARE(block, expected);
    // The size is checked on the UTF-8 bytes, because QString length counts UTF-16 units and would
    // give 2 for the CJK title.
    const QByteArray bytes = block.toUtf8();
    QCOMPARE(bytes.size(), utf8Size);
    // The block must use line feeds only and must not start with a UTF-8 byte-order mark.
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
}

void JobTextTest::mainProgramName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "app.exe" << true;
    QTest::newRow("non-ASCII") << "程序.exe" << true;
    // Blanks inside the name and a leading dot are accepted; only the end of a name is restricted,
    // as the trailing-dot and trailing-blank rows show.
    QTest::newRow("blank inside, leading dot") << ".my app.exe" << true;
    QTest::newRow("no suffix") << "tool" << true;
    QTest::newRow("empty") << "" << false;
    // A quote followed by a line break would close the ExecuteFile value and start another key in
    // the config block, so the name is refused.
    QTest::newRow("line break and quote") << "x\"\nExecuteFile=\"other.exe" << false;
    QTest::newRow("carriage return") << "app\r.exe" << false;
    QTest::newRow("tab") << "app\t.exe" << false;
    // Control characters are rejected, and that includes DEL (0x7f) as well as the characters
    // below the space.
    QTest::newRow("DEL") << "app\x7f.exe" << false;
    // One row for each character that Windows reserves in file names; each sits between 'a' and
    // 'b', so only that character can cause the rejection.
    for (const char c : {'<', '>', ':', '"', '/', '\\', '|', '?', '*'}) {
        QTest::addRow("reserved %c", c) << QStringLiteral("a%1b.exe").arg(QLatin1Char(c)) << false;
    }
    QTest::newRow("trailing dot") << "app.exe." << false;
    QTest::newRow("trailing blank") << "app.exe " << false;
    // '..' is refused; it also ends in a dot.
    QTest::newRow("dot dot") << ".." << false;
}

void JobTextTest::mainProgramName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(quillon::isValidMainProgramName(name), valid);
}

void JobTextTest::archiverArguments_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("dict");
    QTest::addColumn<QStringList>("expected");

    // PathStyle is stored in the data table as an int column, and archiverArguments() converts it
    // back.
    const int win = int(PathStyle::Windows);
    const int unix = int(PathStyle::Unix);
    QTest::newRow("unix uses a forward slash")
        << unix << "/src/app"
        << "5"
        << "LZMA"
        << "16M" << QStringList{"a",     "-t7z",     "/tmp/w/temp.7z", "/src/app/*", "-r",
                                "-mx=5", "-m0=LZMA", "-md=16M",        "-bsp1",      "-ssc"};
    // With the Windows style, every forward slash in both the archive path and the folder becomes
    // a backslash.
    QTest::newRow("windows converts separators") << win << "C:/Users/me/app"
                                                 << "5"
                                                 << "LZMA"
                                                 << "64K"
                                                 << QStringList{"a",
                                                                "-t7z",
                                                                "C:\\tmp\\w\\temp.7z",
                                                                "C:\\Users\\me\\app\\*",
                                                                "-r",
                                                                "-mx=5",
                                                                "-m0=LZMA",
                                                                "-md=64K",
                                                                "-bsp1",
                                                                "-ssc"};
    // 'D:/' already ends in a separator and a separator is still added before '*', so after
    // conversion the wildcard reads D: followed by two backslashes and then *.
    QTest::newRow("windows drive root keeps two backslashes")
        << win << "D:/"
        << "5"
        << "LZMA"
        << "1M" << QStringList{"a",        "-t7z",   "C:\\tmp\\w\\temp.7z",
                               "D:\\\\*",  "-r",     "-mx=5",
                               "-m0=LZMA", "-md=1M", "-bsp1",
                               "-ssc"};
    // An empty dictionary size drops the -md switch entirely instead of passing an empty value.
    QTest::newRow("empty dictionary left out")
        << unix << "/src/app"
        << "5"
        << "LZMA"
        << "" << QStringList{"a",     "-t7z",     "/tmp/w/temp.7z", "/src/app/*", "-r",
                             "-mx=5", "-m0=LZMA", "-bsp1",          "-ssc"};
    // -m0 wins over -mx: storing takes the Copy method, which has no dictionary.
    QTest::newRow("store copies, no dictionary")
        << unix << "/src/app"
        << "0"
        << "LZMA"
        << "16M" << QStringList{"a",     "-t7z",     "/tmp/w/temp.7z", "/src/app/*", "-r",
                                "-mx=0", "-m0=Copy", "-bsp1",          "-ssc"};
    // Level 0 forces Copy whatever method was chosen, and the 64M dictionary is dropped as well.
    QTest::newRow("store with LZMA2 chosen")
        << win << "C:/app"
        << "0"
        << "LZMA2"
        << "64M" << QStringList{"a",          "-t7z",  "C:\\tmp\\w\\temp.7z",
                                "C:\\app\\*", "-r",    "-mx=0",
                                "-m0=Copy",   "-bsp1", "-ssc"};
    // At levels other than 0, such as 1 and 9 here, the chosen method and dictionary pass through
    // unchanged.
    QTest::newRow("fastest keeps method and dictionary")
        << unix << "/src/app"
        << "1"
        << "LZMA"
        << "64K" << QStringList{"a",     "-t7z",     "/tmp/w/temp.7z", "/src/app/*", "-r",
                                "-mx=1", "-m0=LZMA", "-md=64K",        "-bsp1",      "-ssc"};
    QTest::newRow("ultra keeps method and dictionary")
        << unix << "/src/app"
        << "9"
        << "LZMA2"
        << "64M" << QStringList{"a",     "-t7z",      "/tmp/w/temp.7z", "/src/app/*", "-r",
                                "-mx=9", "-m0=LZMA2", "-md=64M",        "-bsp1",      "-ssc"};
}

void JobTextTest::archiverArguments()
{
    QFETCH(int, style);
    QFETCH(QString, folder);
    QFETCH(QString, level);
    QFETCH(QString, method);
    QFETCH(QString, dict);
    QFETCH(QStringList, expected);

    const PathStyle pathStyle = PathStyle(style);
    // The archive path is chosen per style, so the Windows rows check that it is converted as well
    // as the folder.
    const QString archive = pathStyle == PathStyle::Windows ? QStringLiteral("C:/tmp/w/temp.7z")
                                                            : QStringLiteral("/tmp/w/temp.7z");
    QCOMPARE(quillon::archiverArguments(archive, folder, level, method, dict, pathStyle), expected);
}

void JobTextTest::encryptedArgumentsShown()
{
    QStringList args = quillon::archiverArguments(
        QStringLiteral("/w/temp.7z"), QStringLiteral("/src/app"), QStringLiteral("5"),
        QStringLiteral("LZMA"), QStringLiteral("16M"), PathStyle::Unix);
    const QString plain = args.join(QLatin1Char(' '));
    // Without a password, the displayed form is just the argument list joined with spaces.
    QCOMPARE(quillon::displayedArguments(args), plain);
    // encryptionArguments() appends two arguments: the password switch and header encryption.
    args << quillon::encryptionArguments(QStringLiteral("0123abcd"));
    QCOMPARE(args.mid(args.size() - 2), (QStringList{"-p0123abcd", "-mhe=on"}));
    const QString shown = quillon::displayedArguments(args);
    // Only the password after -p is masked with three asterisks; the header switch is shown as it
    // is, and the password itself never appears in the displayed text.
    QCOMPARE(shown, plain + QStringLiteral(" -p*** -mhe=on"));
    QVERIFY(!shown.contains(QStringLiteral("0123abcd")));
}

QTEST_GUILESS_MAIN(JobTextTest)
#include "tst_jobtext.moc"
