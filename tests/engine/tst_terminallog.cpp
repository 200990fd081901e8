// The log pane's terminal: the archiver's redraws with backspaces and
// carriage returns, cut anywhere by its output chunks, and the job's own
// lines between them.
#include "terminallog.h"

#include <QtTest>

// Feeds message sequences to quillon::TerminalLog and rebuilds the pane's lines from the updates
// it returns.
class TerminalLogTest : public QObject
{
    Q_OBJECT

private slots:
    void terminalLog_data();
    void terminalLog();
};

void TerminalLogTest::terminalLog_data()
{
    // Messages as the job emits them (archiver chunks trimmed by the parser)
    // and the lines a terminal would show after all of them.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("shown");

    // scan erases a 10-character text in place with ten backspaces, ten blanks and ten backspaces,
    // which is the width of '  0M Scan '.
    const QString scan =
        QStringLiteral("\b").repeated(10) + QString(10, ' ') + QStringLiteral("\b").repeated(10);
    // The same erasure sized for the 18-character progress text '  0% + src/big.bin'.
    const QString erase18 =
        QStringLiteral("\b").repeated(18) + QString(18, ' ') + QStringLiteral("\b").repeated(18);
    QTest::newRow("plain lines, blanks kept")
        << QStringList{"one", "图标路径: "} << QStringList{"one", "图标路径: "};
    // '  0M Scan ' is wiped by the erasure and overwritten by the longer summary, so only the
    // summary remains on that line.
    QTest::newRow("scan line redrawn in one chunk")
        << QStringList{"Scanning the drive:\n  0M Scan " + scan + "1 folder, 2 files"}
        << QStringList{"Scanning the drive:", "1 folder, 2 files"};
    // The second message opens three lines, the last being '  0%'; each later message starts with
    // backspaces and continues that line, so only the last redraw survives.
    QTest::newRow("redraw across chunks")
        << QStringList{"7z进程已启动，开始压缩...", "Add new data\n\n  0%",
                       "\b\b\b\b    \b\b\b\b  0% + src/big.bin", erase18 + "  1% + src/big.bin",
                       erase18 + " 99% + src/big.bin"}
        << QStringList{"7z进程已启动，开始压缩...", "Add new data", "", " 99% + src/big.bin"};
    // The erased line stays as an empty line, and 'Everything is Ok' has no leading backspace, so
    // it starts a new line below it.
    QTest::newRow("erased line then new text")
        << QStringList{"  5% + a", "\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b", "Everything is Ok"}
        << QStringList{"", "Everything is Ok"};
    // The second message only moves the cursor back ten columns; the third moves back once more,
    // stops at column 0, and writes the new text over the old.
    QTest::newRow("chunk cut inside the erasing blanks")
        << QStringList{"  1% + abc", "\b\b\b\b\b\b\b\b\b\b", "\b  2% + abc"}
        << QStringList{"  2% + abc"};
    // Backspaces stop at the start of the current line: three of them after 'c' reach column 0,
    // and 'X' overwrites 'c' without touching 'ab'.
    QTest::newRow("backspace never leaves the line")
        << QStringList{"first", "ab\nc", "\b\b\bX"} << QStringList{"first", "ab", "X"};
    // A carriage return goes back to column 0, and '20%' overwrites only the first three
    // characters, which leaves ' done'.
    QTest::newRow("carriage return inside a message")
        << QStringList{"10% done\r20%"} << QStringList{"20% done"};
    // 'abc' with two backspaces and then 'XY' gives 'aXY'; a message without a leading backspace
    // or carriage return never continues the previous line.
    QTest::newRow("job line after a redraw starts its own line")
        << QStringList{"abc\b\bXY", "压缩包创建成功，大小: 1 字节"}
        << QStringList{"aXY", "压缩包创建成功，大小: 1 字节"};
    // A trailing line that looks like a progress readout is replaced by the next message, so
    // replaced is 1 here.
    QTest::newRow("job line takes a progress line's place")
        << QStringList{"  0%", "压缩包创建成功，大小: 1 字节"}
        << QStringList{"压缩包创建成功，大小: 1 字节"};
    // Windows' 7-Zip erases with "\r", blanks, "\r": at a chunk's edge the
    // trim takes that away, so each redraw arrives as a message of its own.
    QTest::newRow("windows redraws cut at the erasing")
        << QStringList{"7z进程已启动，开始压缩...",
                       "Add new data to archive: 4 files, 96 bytes (1 KiB)\r\n\r\n  0%",
                       "26% + ___.bin",
                       "68% + ___.bin",
                       "99% 4 + app.exe",
                       "Files read from disk: 4\r\nArchive size: 512 bytes (1 KiB)\r\n"
                       "Everything is Ok"}
        << QStringList{"7z进程已启动，开始压缩...",
                       "Add new data to archive: 4 files, 96 bytes (1 KiB)",
                       "",
                       "Files read from disk: 4",
                       "Archive size: 512 bytes (1 KiB)",
                       "Everything is Ok"};
    // Within one message, each carriage return and run of blanks redraws the same line, and only
    // the last state remains.
    QTest::newRow("windows redraws inside one chunk")
        << QStringList{"  0%\r    \r 26% + ___.bin\r             \r 99% 4 + app.exe"}
        << QStringList{" 99% 4 + app.exe"};
    // The readout is blanked and then a line break follows; a blank line is no progress readout,
    // so the next message does not replace it.
    QTest::newRow("windows erasing kept at the end of a chunk")
        << QStringList{"  7% + a.bin\r            \r\r\nFiles read from disk: 1",
                       "Everything is Ok"}
        << QStringList{"", "Files read from disk: 1", "Everything is Ok"};
    // A scan readout at the end of a message is replaced by the next message, just like a
    // percentage readout.
    QTest::newRow("windows scan line cut at the erasing")
        << QStringList{"Scanning the drive:\r\n  0M Scan", "1 folder, 3 files, 7 bytes (1 KiB)",
                       "Creating archive: C:\\t\\temp.7z"}
        << QStringList{"Scanning the drive:", "1 folder, 3 files, 7 bytes (1 KiB)",
                       "Creating archive: C:\\t\\temp.7z"};
    // Only progress-shaped lines are taken over; these start with digits, one even with a percent
    // sign, yet each stays and the next message adds a new line.
    QTest::newRow("lines that only start with digits stay")
        << QStringList{"2 files, 30 bytes (1 KiB)", "64-bit locale=C", "5%off.txt", "next"}
        << QStringList{"2 files, 30 bytes (1 KiB)", "64-bit locale=C", "5%off.txt", "next"};
    // A tab advances to the next multiple of eight columns, which gives seven blanks after 'a';
    // the escape character is dropped while '[K' stays as text.
    QTest::newRow("tab and other control characters")
        << QStringList{"a\tb\x1b[K"} << QStringList{"a       b[K"};
    // There is no line yet to continue, so the leading backspaces have nothing to act on and the
    // text starts the first line.
    QTest::newRow("first message may not continue anything")
        << QStringList{"\b\bstart"} << QStringList{"start"};
}

void TerminalLogTest::terminalLog()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, shown);
    // Applies each update as the log pane does.
    quillon::TerminalLog log;
    QStringList lines;
    for (const QString &message : messages) {
        const quillon::TerminalLog::Update update = log.add(message);
        // Each update replaces at most the last line, and never more lines than the pane holds.
        QVERIFY(update.replaced == 0 || update.replaced == 1);
        QVERIFY(update.replaced <= lines.size());
        // The replaced line is dropped first and the update's lines are then appended, as the pane
        // does.
        lines.resize(lines.size() - update.replaced);
        lines += update.lines;
    }
    QCOMPARE(lines, shown);
}

QTEST_APPLESS_MAIN(TerminalLogTest)
#include "tst_terminallog.moc"
