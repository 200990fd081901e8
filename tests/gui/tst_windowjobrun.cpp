// A real job started from the window: the product's bundle (the real 7-Zip
// archiver, our self-extractor module and resource editor) on a small folder.
#include "guitest.h"
#include "terminallog.h"
#include "worker.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// The worker's messages as the log pane shows them.
QStringList shownAsTerminal(const QStringList &messages)
{
    // A fresh TerminalLog, so the lines come out as a pane that started empty would show them.
    quillon::TerminalLog screen;
    QStringList lines;
    for (const QString &message : messages) {
        const quillon::TerminalLog::Update update = screen.add(message);
        // Each update first takes back its last `replaced` lines, so a redrawn line overwrites its
        // earlier form instead of piling up below it; e.g. a progress message with replaced = 1
        // drops the previous progress line, then its new text is appended.
        lines.resize(lines.size() - update.replaced);
        lines += update.lines;
    }
    return lines;
}

} // namespace

class TestJob : public QObject
{
    Q_OBJECT

private:
    // Holds the source folder and every output folder of the tests; QTemporaryDir removes it all
    // when the test object is destroyed.
    QTemporaryDir tmp;
    // Path of the small source folder built in initTestCase: tool.exe, data/readme.txt and one
    // file with a markup-like name.
    QString source;

    // What runJob gathers from one job; each test checks it afterwards.
    struct Outcome
    {
        // The pane's plain text split at newlines: the window's five header lines, then the
        // rendered worker output.
        QStringList logLines;
        // Raw messages of the worker's logMessage signal, before any terminal rendering.
        QStringList workerLines;
        // Every value the progress bar took, in order, so tests can check that it never falls
        // back.
        QList<int> progress;
        QList<SeenDialog> boxes;
        // Set inside the box handler, so it reflects the window at the moment the closing box
        // appears, not after the box is dismissed.
        bool idleWhenBoxShown = false;
        // Stays -1 only if the box handler never ran.
        int progressWhenBoxShown = -1;
    };

    // Starts a job from the filled form and waits for its closing box.
    void runJob(MainWindow &window, Outcome &outcome)
    {
        // Used to reach the window's ui, worker and processing state.
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        // The spy is attached before the start slot is invoked, so no worker message can be
        // emitted unseen.
        QSignalSpy workerLog(probe.worker(), &Worker::logMessage);
        QObject::connect(ui->progressBar, &QProgressBar::valueChanged, ui->progressBar,
                         [&outcome](int value) { outcome.progress << value; });
        ModalDriver driver;
        driver.push([&outcome, &probe](QWidget *box) {
            outcome.idleWhenBoxShown =
                !probe.isProcessing() && probe.ui()->startButton->isEnabled() &&
                probe.ui()->resetButton->isEnabled() && probe.ui()->advancedTabButton->isEnabled();
            outcome.progressWhenBoxShown = probe.ui()->progressBar->value();
            // Clicking Ok lets the job's modal box return, so the wait below can finish.
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });

        // Calls the window's slot by name, as a click would; invokeMethod returns false if no such
        // invokable exists.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_startButton_clicked"));
        // Handed over: the job buttons are off until the worker finishes.
        QVERIFY(probe.isProcessing());
        QVERIFY(!ui->startButton->isEnabled());
        QVERIFY(!ui->menuButton->isEnabled());
        // Spins the event loop for up to 240000 ms (four minutes) until seen is non-empty and
        // pending() is zero; a real archive run needs this much time.
        QTRY_VERIFY_WITH_TIMEOUT(!driver.seen.isEmpty() && driver.pending() == 0, 240000);
        // Delivers events still queued when the box closed, so the pane is read in its final
        // state.
        QCoreApplication::processEvents();

        // Read once after the job, so the comparisons below see the whole log.
        outcome.logLines = ui->logTextEdit->toPlainText().split(QLatin1Char('\n'));
        for (const QList<QVariant> &args : workerLog) {
            // First signal argument: the message text.
            outcome.workerLines << args.at(0).toString();
        }
        outcome.boxes = driver.seen;
    }

    // Fills the form as a user would for the small source folder; the main program is picked from
    // the list the window builds.
    void fillForm(MainWindow &window, const QString &output, bool cleanup)
    {
        Ui::MainWindow *ui = GuiTestProbe(&window).ui();
        ui->folderLineEdit->setText(source);
        // Fills the list that findText searches next; if tool.exe were not listed, findText would
        // return -1 and setCurrentIndex(-1) would clear the selection.
        GuiTestProbe(&window).populateMainExeList(source);
        ui->mainExeComboBox->setCurrentIndex(ui->mainExeComboBox->findText("tool.exe"));
        ui->outputLineEdit->setText(output);
        ui->cmbCompression->setCurrentIndex(1);
        ui->chkCleanup->setChecked(cleanup);
    }

private slots:
    // Runs once before all tests; every test then shares the source folder.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        source = tmp.filePath(QStringLiteral("Tool"));
        // The main program: a copy of a real Windows program of ours.
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QFile::copy(QStringLiteral(QUILLON_TEST_MAIN_PROGRAM),
                            source + QStringLiteral("/tool.exe")));
        QVERIFY(writeFile(source + QStringLiteral("/data/readme.txt"), "hello\n"));
        // A name the log pane must show as text, not as markup (Windows holds
        // no '<' in a name; an entity would be turned into one).
#ifdef Q_OS_WIN
        QVERIFY(writeFile(source + QStringLiteral("/data/&lt;i&gt;markup.txt"), "x"));
#else
        // With tool.exe and readme.txt this gives the 1 folder and 3 files that the archiver
        // summary is expected to report.
        QVERIFY(writeFile(source + QStringLiteral("/data/<i>markup.txt"), "x"));
#endif
    }

    void init()
    {
        // QTest calls this before every test function and before each of its data rows.
        isolateSettings();
    }

    void successfulJob_data()
    {
        QTest::addColumn<bool>("cleanup");
        // The two rows differ only in whether the temporary archive must be gone after the job.
        QTest::newRow("archive removed") << true;
        QTest::newRow("archive kept") << false;
    }

    void successfulJob()
    {
        QFETCH(bool, cleanup);
        // A separate output folder per row, so files left by one row cannot satisfy the other
        // row's checks.
        const QString output =
            tmp.filePath(cleanup ? QStringLiteral("out-clean") : QStringLiteral("out-keep"));
        QVERIFY(QDir().mkpath(output));
        MainWindow window;
        window.show();
        fillForm(window, output, cleanup);
        // Taken before the job, because the last check is whether this file still exists
        // afterwards.
        const QString archive = GuiTestProbe(&window).tempWorkDir() + QStringLiteral("/temp.7z");

        Outcome outcome;
        runJob(window, outcome);
        // A failed QVERIFY inside runJob returns only from runJob, so the test has to stop here
        // itself.
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(outcome.boxes.size(), 1);
        if (outcome.boxes[0].title != QStringLiteral("完成")) {
            // Dumps the whole log to the test output before the comparison below fails, since the
            // box text alone does not say why.
            qWarning().noquote() << outcome.logLines.join(QLatin1Char('\n'));
        }
        QCOMPARE(outcome.boxes[0].title, QStringLiteral("完成"));
        QCOMPARE(outcome.boxes[0].text, QStringLiteral("便携应用创建成功！"));
        QVERIFY(outcome.idleWhenBoxShown);
        QCOMPARE(outcome.progressWhenBoxShown, 100);
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.last(), 100);
        // Progress may repeat a value but must never decrease.
        QVERIFY(std::is_sorted(outcome.progress.cbegin(), outcome.progress.cend()));

        // The five lines of the window, then every worker line in its order.
        const QStringList header{
            QStringLiteral("调试信息:"), QStringLiteral("源文件夹: %1").arg(source),
            QStringLiteral("主程序: tool.exe"), QStringLiteral("输出目录: %1").arg(output),
            QStringLiteral("图标路径: ")};
        // The fifth line has nothing after its label; fillForm sets no value for that field.
        QCOMPARE(outcome.logLines.mid(0, 5), header);
        QVERIFY(!outcome.workerLines.isEmpty());
        // The pane must equal a fresh TerminalLog fed every worker message in order: nothing
        // dropped, nothing added, no redraw left behind.
        QCOMPARE(outcome.logLines.mid(5), shownAsTerminal(outcome.workerLines));
        // The real archiver redraws its scan and progress lines with
        // backspaces (on Windows: carriage returns, which the trim of a chunk
        // takes away at its edges); the pane shows the result, as its
        // terminal would.
        const QString pane = outcome.logLines.join(QLatin1Char('\n'));
        QVERIFY2(!pane.contains(QLatin1Char('\b')), qPrintable(pane));
#ifndef Q_OS_WIN
        // Proves the raw output really held backspaces, so the earlier check that the pane has
        // none is not met trivially.
        QVERIFY(std::any_of(outcome.workerLines.cbegin(), outcome.workerLines.cend(),
                            [](const QString &line) { return line.contains(QLatin1Char('\b')); }));
#endif
        QVERIFY2(!pane.contains(QStringLiteral("0M Scan")), qPrintable(pane));
        // The archiver's summary must appear after the five header lines; the 1 folder is data/,
        // and the 3 files are tool.exe, readme.txt and the markup-named file.
        QVERIFY2(outcome.logLines.indexOf(
                     QRegularExpression(QStringLiteral("1 folder, 3 files, \\d+ bytes .*"))) > 5,
                 qPrintable(pane));
        QVERIFY(outcome.logLines.contains(QStringLiteral("Everything is Ok")));
        if (cleanup) {
            // Only the cleanup row writes this screenshot, so the two rows do not overwrite one
            // file.
            QDir().mkpath(QStringLiteral(QUILLON_SCREENSHOT_DIR));
            // The archiver's part of the log at the top of the pane.
            QTextEdit *pane = GuiTestProbe(&window).ui()->logTextEdit;
            // find returns the first match of the start marker; the top of its block in document
            // coordinates becomes the scroll value, which puts that line at the top of the view.
            const QTextBlock start = pane->document()->find(QStringLiteral("7z进程已启动")).block();
            pane->verticalScrollBar()->setValue(
                int(pane->document()->documentLayout()->blockBoundingRect(start).top()));
            QVERIFY(window.grab().save(QStringLiteral(QUILLON_SCREENSHOT_DIR) +
                                       QStringLiteral("/job-log.png")));
        }

        QFile produced(output + QStringLiteral("/tool.exe"));
        QVERIFY(produced.open(QIODevice::ReadOnly));
        // The output begins with the DOS executable signature.
        QCOMPARE(produced.read(2), QByteArray("MZ"));
        // Larger than the copied main program, since it also carries the archived folder.
        QVERIFY(produced.size() > QFileInfo(source + QStringLiteral("/tool.exe")).size());
        // The archive is gone exactly when cleanup was checked.
        QCOMPARE(QFile::exists(archive), !cleanup);
    }

    void largeFolderLog()
    {
        // 60 MB that does not compress: the archiver redraws its progress
        // line many times, and the pane keeps none of the redraws.
        const QString large = tmp.filePath(QStringLiteral("Large"));
        QVERIFY(QDir().mkpath(large));
        QVERIFY(QFile::copy(QStringLiteral(QUILLON_TEST_MAIN_PROGRAM),
                            large + QStringLiteral("/tool.exe")));
        // Fixed seed, so the shift-xor steps below give the same bytes on every run.
        quint64 state = 0x2545F4914F6CDD1DULL;
        for (int part = 0; part < 4; ++part) {
            // Four parts of 15 << 20 bytes, 15 MiB each and 60 MiB in all; the size is a multiple
            // of 8, so the loop fills every byte.
            QByteArray data(15 << 20, Qt::Uninitialized);
            for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(data.data() + i, &state, 8);
            }
            QVERIFY(writeFile(large + QStringLiteral("/data/part%1.bin").arg(part), data));
        }
        const QString output = tmp.filePath(QStringLiteral("out-large"));
        QVERIFY(QDir().mkpath(output));

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Filled by hand the way fillForm does it, but for the large folder, and the cleanup box
        // is left as the window sets it.
        Ui::MainWindow *ui = GuiTestProbe(&window).ui();
        ui->folderLineEdit->setText(large);
        GuiTestProbe(&window).populateMainExeList(large);
        ui->mainExeComboBox->setCurrentIndex(ui->mainExeComboBox->findText("tool.exe"));
        ui->outputLineEdit->setText(output);
        ui->cmbCompression->setCurrentIndex(1);

        Outcome outcome;
        runJob(window, outcome);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString pane = outcome.logLines.join(QLatin1Char('\n'));
        QCOMPARE(outcome.boxes.size(), 1);
        QVERIFY2(outcome.boxes[0].title == QStringLiteral("完成"), qPrintable(pane));
        // Messages that leave a progress line last, as a terminal shows them.
        quillon::TerminalLog screen;
        // Counts the messages after which the last rendered line is a progress line; two or more
        // show that the archiver really redrew.
        int redraws = 0;
        for (const QString &message : outcome.workerLines) {
            if (quillon::TerminalLog::isArchiverProgress(screen.add(message).lines.last())) {
                ++redraws;
            }
        }
        QVERIFY2(redraws >= 2, qPrintable(outcome.workerLines.join(QLatin1Char('\n'))));
        QCOMPARE(outcome.logLines.mid(5), shownAsTerminal(outcome.workerLines));
        // Yet the pane keeps no progress line at all, whether a later message replaced it or not.
        QVERIFY2(std::none_of(outcome.logLines.cbegin(), outcome.logLines.cend(),
                              quillon::TerminalLog::isArchiverProgress),
                 qPrintable(pane));
        QVERIFY2(!pane.contains(QLatin1Char('\b')) && !pane.contains(QLatin1Char('\r')),
                 qPrintable(pane));
        // Here the summary counts tool.exe and the four parts: 5 files, with data/ as the one
        // folder.
        QVERIFY2(outcome.logLines.indexOf(
                     QRegularExpression(QStringLiteral("1 folder, 5 files, \\d+ bytes .*"))) > 5,
                 qPrintable(pane));
        QVERIFY(outcome.logLines.contains(QStringLiteral("Everything is Ok")));

        // The archiver's part of the log at the top of the pane.
        QDir().mkpath(QStringLiteral(QUILLON_SCREENSHOT_DIR));
        // Scrolled and grabbed the same way as in successfulJob, but saved to a separate file.
        QTextEdit *log = ui->logTextEdit;
        const QTextBlock start = log->document()->find(QStringLiteral("7z进程已启动")).block();
        log->verticalScrollBar()->setValue(
            int(log->document()->documentLayout()->blockBoundingRect(start).top()));
        QVERIFY(window.grab().save(QStringLiteral(QUILLON_SCREENSHOT_DIR) +
                                   QStringLiteral("/job-log-60mb.png")));
    }

    void failingJob()
    {
        // The output file's name is taken by a directory: the job fails when
        // it writes the executable.
        const QString output = tmp.filePath(QStringLiteral("out-blocked"));
        // The nested folder makes output/tool.exe a non-empty directory that holds the
        // executable's name.
        QVERIFY(QDir().mkpath(output + QStringLiteral("/tool.exe/inside")));
        MainWindow window;
        window.show();
        fillForm(window, output, true);

        Outcome outcome;
        runJob(window, outcome);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(outcome.boxes.size(), 1);
        // Title and text of the failure box, not the success box.
        QCOMPARE(outcome.boxes[0].title, QStringLiteral("创建失败"));
        QCOMPARE(outcome.boxes[0].text, QStringLiteral("便携应用创建失败，请查看日志了解详情。"));
        // The window must be back to idle even after a failed job.
        QVERIFY(outcome.idleWhenBoxShown);
        QVERIFY(!outcome.workerLines.isEmpty());
        QCOMPARE(outcome.logLines.mid(5), shownAsTerminal(outcome.workerLines));
        // At least one raw worker line must carry the error prefix.
        QVERIFY2(std::any_of(
                     outcome.workerLines.cbegin(), outcome.workerLines.cend(),
                     [](const QString &line) { return line.startsWith(QStringLiteral("错误：")); }),
                 qPrintable(outcome.workerLines.join(QLatin1Char('\n'))));
        // The blocking directory is left in place.
        QVERIFY(QFileInfo(output + QStringLiteral("/tool.exe")).isDir());
    }
};

QUILLON_TEST_MAIN(TestJob)
#include "tst_windowjobrun.moc"
