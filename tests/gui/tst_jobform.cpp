// The job form: main-program list, option mappings, validation, the start
// checks, the browse dialogs, the worker slots and reset.
#include "guitest.h"
#include "worker.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Takes the worker's place and records the job it is handed (the window
// calls the slot by name, so this class's slot is the one invoked).
class RecordingWorker : public Worker
{
    Q_OBJECT

public:
    // One entry is added per runJob call. A test can then see whether the start button handed over
    // a job, and with which strings.
    QList<QStringList> calls;

    // The administrator value is recorded per call because the nine strings do not carry it.
    QList<bool> admin;
    // The three flags of the advanced page: administrator, encrypt, keep.
    QList<QList<bool>> flags;

public slots:
    // The request as the nine strings of createPortableApp, the administrator
    // flag apart.
    void runJob(const quillon::JobRequest &r)
    {
        // The order is source folder, archive path, output folder, main program, icon, level,
        // method, dictionary, then "1" or "0" for cleanup. jobHandedOver builds its expected list
        // in the same order.
        calls << QStringList{r.folderPath,        r.archivePath,    r.outputDir,
                             r.mainExeName,       r.iconPath,       r.compressionLevel,
                             r.compressionMethod, r.dictionarySize, r.cleanupArchive ? "1" : "0"};
        admin << r.runAsAdmin;
        // advancedBoxes compares this list of the three advanced flags with its row.
        flags << QList<bool>{r.runAsAdmin, r.encrypt, r.keepExtracted};
    }
};

class TestJobForm : public QObject
{
    Q_OBJECT

private:
    // A single temporary tree, filled by initTestCase, serves the whole test case; its path
    // replaces "$T" in data rows.
    QTemporaryDir tmp;
    QString root;

    QString at(const QString &relative) const
    {
        QString path = relative;
        // replace works on the local copy. A string without "$T", such as "" or "old.ico", comes
        // back unchanged, so empty and plain data columns keep their value.
        return path.replace(QStringLiteral("$T"), root);
    }

    static void invokeSlot(MainWindow *window, const char *slot)
    {
        // On failure, QVERIFY here returns only from this helper. The failure is recorded, but the
        // calling test goes on.
        QVERIFY(QMetaObject::invokeMethod(window, slot));
    }

    // Collects the box's item texts in order, so whole lists can be compared.
    static QStringList entries(QComboBox *box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i) {
            list << box->itemText(i);
        }
        return list;
    }

    // Drags `paths` from another program over the middle of `target` and
    // drops them there: the events reach the window's platform window as a
    // file manager's drag does. Returns whether the drop was taken.
    static bool dropOnto(QWidget *target, const QStringList &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        QStringList text;
        for (const QString &path : paths) {
            urls << QUrl::fromLocalFile(path);
            text << urls.last().toString();
        }
        data.setUrls(urls);
        // File managers offer the paths as text too, which a line edit takes.
        data.setText(text.join(QLatin1Char('\n')));
        // The events go to the top-level platform window with a position in window coordinates. Qt
        // then finds the widget under that point itself, as it does for a real drag from outside.
        QWindow *window = target->window()->windowHandle();
        const QPoint pos = target->mapTo(target->window(), target->rect().center());
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        // Enter and move must both be accepted before a drop is sent, matching how a drag
        // proceeds.
        QDragEnterEvent enter(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        if (!enter.isAccepted() || !move.isAccepted()) {
            // A refused drag is closed with a leave event so the window does not stay in its drag
            // state.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(window, &leave);
            return false;
        }
        QDropEvent drop(QPointF(pos), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        // An accepted drop means the widget under the point, or the window on its behalf, took the
        // paths.
        return drop.isAccepted();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        root = tmp.path();
        // app.exe and APP.EXE differ only in case. On a case-insensitive file system the second
        // write lands in the first file, which folderPicker's counts account for.
        QVERIFY(writeFile(at("$T/src/app.exe")));
        QVERIFY(writeFile(at("$T/src/APP.EXE")));
        // tool.portable.exe has inner dots for the complete-base-name check, and bin/helper.exe
        // exists only in a sub-folder.
        QVERIFY(writeFile(at("$T/src/tool.portable.exe")));
        QVERIFY(writeFile(at("$T/src/bin/helper.exe")));
        // The leading dot hides this file outside Windows; on Windows the attribute set below
        // hides it.
        QVERIFY(writeFile(at("$T/src/..dots.exe")));
#ifdef Q_OS_WIN
        // Hidden on Windows is an attribute, not a leading dot.
        QVERIFY(SetFileAttributesW(reinterpret_cast<const wchar_t *>(
                                       QDir::toNativeSeparators(at("$T/src/..dots.exe")).utf16()),
                                   FILE_ATTRIBUTE_HIDDEN));
#endif
        // outside.exe sits beside src, for the picker's refusal of programs outside the folder.
        QVERIFY(writeFile(at("$T/other/outside.exe")));
        // file.txt is a file where the rows expect folders.
        QVERIFY(writeFile(at("$T/file.txt"), "text"));
        QVERIFY(QDir().mkpath(at("$T/empty")));
        QVERIFY(QDir().mkpath(at("$T/out")));
        // An icon Qt can decode, and a file that only claims to be one.
        QImage icon(32, 32, QImage::Format_ARGB32);
        // A 32×32 image saved through Qt's own ICO writer, so the icon checks can decode it.
        icon.fill(Qt::darkGreen);
        QVERIFY(icon.save(at("$T/good.ico"), "ICO"));
        QVERIFY(writeFile(at("$T/bad.ico"), "not an icon"));
    }

    void init()
    {
        // Settings are isolated before every test, so keys written by one test are never read by
        // the next; the formKeys().isEmpty() checks rely on this.
        isolateSettings();
    }

    void mainExeList_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("lastExe");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("expectedList");
        QTest::addColumn<QString>("expectedCurrent");

        // Only the three top-level .exe names are listed: readme.txt is no program, nested.exe is
        // in a sub-folder and .hidden.exe is hidden. c.EXE shows the suffix matches in any case.
        const QStringList files{"b.exe",      "A.exe",          "c.EXE",
                                "readme.txt", "sub/nested.exe", ".hidden.exe"};
        // Ordinal order puts upper-case "A" (0x41) before lower-case "b" (0x62), so A.exe comes
        // first even though b.exe was written first.
        const QStringList listed{"A.exe", "b.exe", "c.EXE"};
        QTest::newRow("ordinal order, first current") << files << ""
                                                      << "" << listed << "A.exe";
        QTest::newRow("lastExe made current") << files << "b.exe"
                                              << "" << listed << "b.exe";
        QTest::newRow("stale lastExe") << files << "gone.exe"
                                       << "" << listed << "A.exe";
        // "B.exe" differs from "b.exe" only in case, so it counts as stale and the first entry
        // becomes current.
        QTest::newRow("lastExe matches case exactly") << files << "B.exe"
                                                      << "" << listed << "A.exe";
        // With no lastExe, an item that was current before the listing stays current when it is
        // listed again.
        QTest::newRow("previous choice kept") << files << ""
                                              << "c.EXE" << listed << "c.EXE";
        // When both are set and listed, lastExe wins over the earlier choice.
        QTest::newRow("lastExe before previous") << files << "b.exe"
                                                 << "c.EXE" << listed << "b.exe";
        // The earlier item is removed too. The current text ends up empty although both lastExe
        // and the earlier choice name x.exe, which exists only in a sub-folder.
        QTest::newRow("no programs") << QStringList{"readme.txt", "sub/x.exe"} << "x.exe"
                                     << "x.exe" << QStringList{} << "";
#ifndef Q_OS_WIN
        // Windows' own file systems refuse these names.
        QTest::newRow("names Windows cannot hold left out")
            << QStringList{"ok.exe",         "a:b.exe",
                           "q\"uote.exe",    "x\"\nExecuteFile=\"ok.exe",
                           "tab\tname.exe",  "pipe|.exe",
                           "ask?.exe",       "star*.exe",
                           "lt<.exe",        "gt>.exe",
                           "back\\slash.exe"}
            << ""
            << "" << QStringList{"ok.exe"} << "ok.exe";
#endif
    }

    void mainExeList()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, lastExe);
        QFETCH(QString, previous);
        QFETCH(QStringList, expectedList);
        QFETCH(QString, expectedCurrent);

        QTemporaryDir folder;
        for (const QString &file : files) {
            QVERIFY(writeFile(folder.filePath(file)));
        }
        // lastExe is stored before the window exists, so populateMainExeList reads it from
        // settings.
        testSettings().setValue(QStringLiteral("lastExe"), lastExe);

        MainWindow window;
        GuiTestProbe probe(&window);
        QComboBox *box = probe.ui()->mainExeComboBox;
        // The earlier choice is put in the box as its current item before populating, as if an
        // earlier listing had left it there.
        if (!previous.isEmpty()) {
            box->addItem(previous);
            box->setCurrentIndex(box->count() - 1);
        }
        probe.populateMainExeList(folder.path());

        QStringList listedNow;
        for (int i = 0; i < box->count(); ++i) {
            listedNow << box->itemText(i);
            // Entries carry text only, with no icon and no item data.
            QVERIFY(box->itemIcon(i).isNull());
            QVERIFY(!box->itemData(i).isValid());
        }
        QCOMPARE(listedNow, expectedList);
        QCOMPARE(box->currentText(), expectedCurrent);
    }

    void optionMappings_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        // Box indices 0 to 5 map to levels 0, 1, 3, 5, 7 and 9, so index 3 gives "5".
        const QStringList levels{"0", "1", "3", "5", "7", "9"};
        for (int i = 0; i < levels.size(); ++i) {
            QTest::addRow("level %d", i) << "cmbCompression" << i << levels[i];
        }
        // An index of -1 (nothing selected) falls back to level "5", method "LZMA" and dictionary
        // "16M".
        QTest::newRow("level none") << "cmbCompression" << -1 << "5";
        QTest::newRow("method LZMA") << "cmbMethod" << 0 << "LZMA";
        QTest::newRow("method LZMA2") << "cmbMethod" << 1 << "LZMA2";
        QTest::newRow("method none") << "cmbMethod" << -1 << "LZMA";
        const QStringList sizes{"64K", "1M", "16M", "32M", "64M"};
        for (int i = 0; i < sizes.size(); ++i) {
            QTest::addRow("dictionary %d", i) << "cmbDictSize" << i << sizes[i];
        }
        QTest::newRow("dictionary none") << "cmbDictSize" << -1 << "16M";
    }

    void optionMappings()
    {
        QFETCH(QString, box);
        QFETCH(int, index);
        QFETCH(QString, expected);
        MainWindow window;
        GuiTestProbe probe(&window);
        auto *combo = window.findChild<QComboBox *>(box);
        QVERIFY(combo);
        combo->setCurrentIndex(index);
        // This confirms the box really took the index, including -1, before its mapping is read.
        QCOMPARE(combo->currentIndex(), index);
        const QString actual = box == QLatin1String("cmbCompression") ? probe.compressionLevel()
                               : box == QLatin1String("cmbMethod")    ? probe.compressionMethod()
                                                                      : probe.dictionarySize();
        QCOMPARE(actual, expected);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");

        QTest::newRow("no folder") << ""
                                   << "app.exe"
                                   << "$T/out"
                                   << "请选择源文件夹！";
        QTest::newRow("folder missing") << "$T/missing"
                                        << "app.exe"
                                        << "$T/out"
                                        << "源文件夹不存在或不可访问！";
        QTest::newRow("folder is a file") << "$T/file.txt"
                                          << "app.exe"
                                          << "$T/out"
                                          << "源文件夹不存在或不可访问！";
        // $T/empty exists but the exe column is empty, so no main program item is added.
        QTest::newRow("no main program") << "$T/empty"
                                         << ""
                                         << "$T/out"
                                         << "请选择主程序！";
        QTest::newRow("main program gone")
            << "$T/src"
            << "gone.exe"
            << "$T/out"
            << "选择的主程序不存在于源文件夹中！\n请重新选择主程序。";
        // helper.exe exists only in bin, so the check that the main program sits directly in the
        // folder fails.
        QTest::newRow("main program only in a sub-folder")
            << "$T/src"
            << "helper.exe"
            << "$T/out"
            << "选择的主程序不存在于源文件夹中！\n请重新选择主程序。";
        QTest::newRow("no output") << "$T/src"
                                   << "app.exe"
                                   << ""
                                   << "请选择输出目录！";
        // An output path that exists as a file is refused outright. A path that does not exist yet
        // leads to the creation question instead (see createDirectoryQuestion).
        QTest::newRow("output is a file") << "$T/src"
                                          << "app.exe"
                                          << "$T/file.txt"
                                          << "输出路径已存在但不是目录（例如 C:/Output）！";
        QTest::newRow("valid") << "$T/src"
                               << "app.exe"
                               << "$T/out"
                               << "";
    }

    void validation()
    {
        QFETCH(QString, folder);
        QFETCH(QString, exe);
        QFETCH(QString, output);
        QFETCH(QString, message);

        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(at(folder));
        // The first item added to an empty combo box becomes current, so no setCurrentIndex is
        // needed.
        if (!exe.isEmpty()) {
            probe.ui()->mainExeComboBox->addItem(exe);
        }
        probe.ui()->outputLineEdit->setText(at(output));

        // Answers are queued for the modals to come, and seen records every one shown; a valid
        // form must show none.
        ModalDriver driver;
        driver.answer(QMessageBox::Ok);
        const bool ok = probe.validateInputs();

        QCOMPARE(ok, message.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(driver.seen.isEmpty());
        } else {
            QCOMPARE(driver.seen.size(), 1);
            QCOMPARE(driver.seen[0].className, QStringLiteral("QMessageBox"));
            QCOMPARE(driver.seen[0].title, QStringLiteral("警告"));
            QCOMPARE(driver.seen[0].text, message);
            // The warning box must be parented to the window.
            QVERIFY(driver.seen[0].hasParent);
        }
    }

    void createDirectoryQuestion_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("warning");
        // Each output sits below folders that do not exist yet, so validation first asks whether
        // to create it.
        QTest::newRow("no") << "$T/new-no/a/b" << int(QMessageBox::No) << false << "";
        QTest::newRow("yes, parents made")
            << "$T/new-yes/a/b" << int(QMessageBox::Yes) << true << "";
        // file.txt is a file, so "sub" below it cannot be made. After Yes, a second box warns,
        // with the native path filled into %1.
        QTest::newRow("yes, cannot create")
            << "$T/file.txt/sub" << int(QMessageBox::Yes) << false << "无法创建输出目录：%1";
    }

    void createDirectoryQuestion()
    {
        QFETCH(QString, output);
        QFETCH(int, answer);
        QFETCH(bool, passes);
        QFETCH(QString, warning);

        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(at("$T/src"));
        probe.ui()->mainExeComboBox->addItem(QStringLiteral("app.exe"));
        probe.ui()->outputLineEdit->setText(at(output));

        ModalDriver driver;
        // Answers are used in order: the first for the question, then Ok for any warning that
        // follows.
        driver.answer(QMessageBox::StandardButton(answer));
        driver.answer(QMessageBox::Ok);
        QCOMPARE(probe.validateInputs(), passes);
        // The directory exists afterwards exactly when validation passes; "yes, parents made"
        // needs a/b created along with its missing parents.
        QCOMPARE(QFileInfo(at(output)).isDir(), passes);

        // The messages show the path with native separators, which are backslashes on Windows.
        const QString native = QDir::toNativeSeparators(at(output));
        QCOMPARE(driver.seen.size(), warning.isEmpty() ? 1 : 2);
        QCOMPARE(driver.seen[0].title, QStringLiteral("创建目录"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("输出目录 %1 不存在，是否创建？").arg(native));
        if (!warning.isEmpty()) {
            QCOMPARE(driver.seen[1].title, QStringLiteral("警告"));
            QCOMPARE(driver.seen[1].text, warning.arg(native));
        }
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("logsFailure");

        // This same-location message comes under the title "错误", unlike the validation warnings
        // under "警告".
        const QString sameLocation = QStringLiteral("输出目录与源主程序位置相同，生成的文件会覆盖"
                                                    "原始主程序。\n请选择其他输出目录。");
        // A failed validation (no output given) is the only refusal that appends a line to the
        // log.
        QTest::newRow("validation fails") << "app.exe"
                                          << ""
                                          << "警告"
                                          << "请选择输出目录！" << true;
        QTest::newRow("output is the source folder") << "app.exe"
                                                     << "$T/src"
                                                     << "错误" << sameLocation << false;
        // A trailing slash and, below, a detour through ".." name the same folder and must be
        // caught as well.
        QTest::newRow("same folder, trailing slash") << "app.exe"
                                                     << "$T/src/"
                                                     << "错误" << sameLocation << false;
        QTest::newRow("same folder through ..") << "app.exe"
                                                << "$T/out/../src"
                                                << "错误" << sameLocation << false;
        // The main program's name has inner dots, and the clash with the source program must still
        // be found.
        QTest::newRow("complete base name keeps inner dots") << "tool.portable.exe"
                                                             << "$T/src"
                                                             << "错误" << sameLocation << false;
    }

    void startRefusals()
    {
        QFETCH(QString, exe);
        QFETCH(QString, output);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, logsFailure);

        MainWindow window;
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        ui->folderLineEdit->setText(at("$T/src"));
        ui->mainExeComboBox->addItem(exe);
        ui->mainExeComboBox->setCurrentIndex(0);
        ui->outputLineEdit->setText(at(output));
        // Earlier log text and a progress value are set so the checks can show that a refusal
        // leaves both as they were.
        ui->logTextEdit->setPlainText(QStringLiteral("earlier line"));
        ui->progressBar->setValue(70);

        ModalDriver driver;
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_startButton_clicked");

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, title);
        QCOMPARE(driver.seen[0].text, message);
        // After a refusal nothing is processing and the start button stays enabled.
        QVERIFY(!probe.isProcessing());
        QVERIFY(ui->startButton->isEnabled());
        QCOMPARE(ui->progressBar->value(), 70);
        const QString expectedLog = logsFailure
                                        ? QStringLiteral("earlier line\n输入验证失败，操作中止")
                                        : QStringLiteral("earlier line");
        QCOMPARE(ui->logTextEdit->toPlainText(), expectedLog);
    }

    void sameFileUnderAnotherCaseIsRefused()
    {
        // A case-insensitive file system resolves "APP.exe" (the output) to the
        // source "APP.EXE": Windows' own does; elsewhere a link of that name
        // stands in for such a mount.
        QTemporaryDir dir;
        // Outside Windows, the link named APP.exe resolves to APP.EXE, which gives the same result
        // as a case-insensitive lookup.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("APP.EXE"))));
#ifndef Q_OS_WIN
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("APP.EXE")),
                            dir.filePath(QStringLiteral("APP.exe"))));
#endif

        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(dir.path());
        probe.ui()->mainExeComboBox->addItem(QStringLiteral("APP.EXE"));
        probe.ui()->outputLineEdit->setText(dir.path());

        ModalDriver driver;
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_startButton_clicked");

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("错误"));
        QVERIFY(driver.seen[0].text.startsWith(QStringLiteral("输出目录与源主程序位置相同")));
        QVERIFY(!probe.isProcessing());
        // The source program still has the size writeFile gave it, so the refusal came before
        // anything wrote over it.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("APP.EXE"))).size(), qint64(2));
    }

    void startIgnoredWhileProcessing()
    {
        MainWindow window;
        GuiTestProbe probe(&window);
        // setProcessing(true) marks a running job, and the start slot must then do nothing at all.
        probe.setProcessing(true);
        probe.ui()->logTextEdit->setPlainText(QStringLiteral("job running"));
        ModalDriver driver;
        invokeSlot(&window, "on_startButton_clicked");
        // processEvents lets anything the slot queued run before the checks that no box appeared
        // and the log is unchanged.
        QCoreApplication::processEvents();
        QVERIFY(driver.seen.isEmpty());
        QCOMPARE(probe.ui()->logTextEdit->toPlainText(), QStringLiteral("job running"));
        // Processing is cleared again before the window is destroyed.
        probe.setProcessing(false);
    }

    void folderPicker()
    {
        MainWindow window;
        GuiTestProbe probe(&window);
        ModalDriver driver;
        // The driver answers the next file dialog with this folder.
        driver.choose(at("$T/src"));
        invokeSlot(&window, "on_selectFolderButton_clicked");

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("选择源文件夹"));
        QVERIFY(driver.seen[0].options & QFileDialog::ShowDirsOnly);
        QCOMPARE(probe.ui()->folderLineEdit->text(), at("$T/src"));
        // Hidden files (here "..dots.exe") are not listed. On a file system
        // that ignores case, "APP.EXE" was written into "app.exe".
#ifdef Q_OS_WIN
        const QString first = QStringLiteral("app.exe");
        // Windows lists app.exe and tool.portable.exe because APP.EXE went into app.exe. Elsewhere
        // APP.EXE, app.exe and tool.portable.exe are listed, with ordinal order putting APP.EXE
        // first.
        QCOMPARE(probe.ui()->mainExeComboBox->count(), 2);
#else
        const QString first = QStringLiteral("APP.EXE");
        QCOMPARE(probe.ui()->mainExeComboBox->count(), 3);
#endif
        QCOMPARE(probe.ui()->mainExeComboBox->currentText(), first);
        // Choosing the folder saves the whole form: the folder, the first listed program as
        // lastExe, and the compression level although it was never touched.
        QSettings settings = testSettings();
        QCOMPARE(settings.value(QStringLiteral("folderPath")).toString(), at("$T/src"));
        QCOMPARE(settings.value(QStringLiteral("lastExe")).toString(), first);
        QCOMPARE(settings.value(QStringLiteral("compressionLevel")).toInt(), 3);
    }

    void typedFolder_data()
    {
        QTest::addColumn<QString>("chosenFirst"); // with the dialog; empty: none
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("folder"); // the folder in force afterwards
        QTest::addColumn<bool>("duringJob");

        // Enter and Tab both finish editing the line edit; Tab also moves focus away.
        const int enter = Qt::Key_Return;
        const int tab = Qt::Key_Tab;
        QTest::newRow("another folder, Enter") << "$T/other"
                                               << "$T/src" << enter << "$T/src" << false;
        QTest::newRow("another folder, Tab") << "$T/other"
                                             << "$T/src" << tab << "$T/src" << false;
        // With no folder chosen first, as after a restart, a typed folder that exists is taken on
        // its own.
        QTest::newRow("folder after a restart") << ""
                                                << "$T/src" << enter << "$T/src" << false;
        // A folder that does not exist leaves the folder chosen earlier in force.
        QTest::newRow("no such folder") << "$T/other"
                                        << "$T/missing" << enter << "$T/other" << false;
        QTest::newRow("a file") << "$T/other"
                                << "$T/file.txt" << tab << "$T/other" << false;
        QTest::newRow("nothing chosen, no such folder") << ""
                                                        << "$T/missing" << enter << "" << false;
        // During a job a typed folder is ignored, even one that exists.
        QTest::newRow("another folder during a job") << "$T/other"
                                                     << "$T/src" << enter << "$T/other" << true;
#ifdef Q_OS_WIN
        // A path typed with backslashes must be recognised as the same folder.
        QTest::newRow("native separators") << "$T/other"
                                           << "native:$T/src" << enter << "$T/src" << false;
#endif
    }

    void typedFolder()
    {
        QFETCH(QString, chosenFirst);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, folder);
        QFETCH(bool, duringJob);

        MainWindow window;
        // The window must be shown and active for the typed keys to reach the focused line edit.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        if (!chosenFirst.isEmpty()) {
            ModalDriver driver;
            driver.choose(at(chosenFirst));
            invokeSlot(&window, "on_selectFolderButton_clicked");
            QCOMPARE(ui->folderLineEdit->text(), at(chosenFirst));
            // The modal dialog took activation, so the window is made active again before typing.
            QApplication::setActiveWindow(&window);
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }
        // The list and the stored keys are recorded so the refused rows can show that nothing but
        // the field's text changed.
        const QStringList listBefore = entries(ui->mainExeComboBox);
        const QStringList keysBefore = formKeys();
        // Processing is set only after the first folder is chosen, so that choice is never
        // blocked.
        probe.setProcessing(duringJob);

        QString text = at(typed);
        if (text.startsWith(QLatin1String("native:"))) {
            // mid(7) drops the seven characters of "native:" before converting the rest to native
            // separators.
            text = QDir::toNativeSeparators(text.mid(7));
        }
        ui->folderLineEdit->setFocus();
        QTRY_VERIFY(ui->folderLineEdit->hasFocus());
        // Selecting all makes the typed text replace whatever the dialog put in the field.
        ui->folderLineEdit->selectAll();
        QTest::keyClicks(ui->folderLineEdit, text);
        QTest::keyClick(ui->folderLineEdit, Qt::Key(key));
        if (key == Qt::Key_Tab) {
            // Editing is finished only once focus has left the field, so the test waits for that
            // before checking.
            QTRY_VERIFY(!ui->folderLineEdit->hasFocus());
        }

        QSettings settings = testSettings();
        // A row whose expected folder is the typed one describes an accepted folder; "native:" is
        // removed before comparing.
        if (at(folder) == at(typed).remove(QStringLiteral("native:"))) {
            // As if chosen with the dialog: stored, listed, the form saved.
            QCOMPARE(ui->folderLineEdit->text(), at(folder));
            QCOMPARE(settings.value(QStringLiteral("folderPath")).toString(), at(folder));
            QDir dir(at(folder));
            QStringList listed =
                dir.entryList(QStringList{QStringLiteral("*.exe")}, QDir::Files, QDir::Name);
            QCOMPARE(entries(ui->mainExeComboBox), listed);
            QCOMPARE(ui->mainExeComboBox->currentText(), listed.value(0));
            QCOMPARE(settings.value(QStringLiteral("lastExe")).toString(), listed.value(0));
            QCOMPARE(settings.value(QStringLiteral("compressionLevel")).toInt(), 3);
        } else {
            // Nothing changes but the field's text.
            QCOMPARE(ui->folderLineEdit->text(), text);
            QCOMPARE(entries(ui->mainExeComboBox), listBefore);
            QCOMPARE(formKeys(), keysBefore);
            // folderPath stays as the dialog stored it, or absent when no folder was chosen first.
            QCOMPARE(settings.value(QStringLiteral("folderPath")).toString(),
                     folder.isEmpty() ? QString() : at(folder));
        }
    }

    void dropOnWindow_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<bool>("settingsPage");
        QTest::addColumn<QString>("target"); // object name of the widget under the drop
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("folder"); // the source folder afterwards
        QTest::addColumn<QString>("icon");   // the icon field afterwards
        QTest::addColumn<QString>("message");

        const QStringList src{"$T/src"};
        const QStringList good{"$T/good.ico"};
        // A single existing folder is taken wherever it lands on the basic page, except on the
        // output field.
        QTest::newRow("folder on the log") << src << false << "logTextEdit" << true << "$T/src"
                                           << "old.ico"
                                           << "";
        QTest::newRow("folder on the folder field")
            << src << false << "folderLineEdit" << true << "$T/src"
            << "old.ico"
            << "";
        QTest::newRow("folder on the start button")
            << src << false << "startButton" << true << "$T/src"
            << "old.ico"
            << "";
        // A folder is also taken on the settings page, here over a combo box.
        QTest::newRow("folder on the settings page")
            << src << true << "cmbMethod" << true << "$T/src"
            << "old.ico"
            << "";
        // An .ico file is taken only while the settings page shows, on the icon field or any other
        // widget of that page.
        QTest::newRow("icon on the icon field") << good << true << "iconLineEdit" << true << ""
                                                << "$T/good.ico"
                                                << "";
        QTest::newRow("icon on the settings page") << good << true << "chkCleanup" << true << ""
                                                   << "$T/good.ico"
                                                   << "";
        // An undecodable icon is still taken as a drop. The error box follows, and the icon field
        // keeps "old.ico".
        QTest::newRow("undecodable icon")
            << QStringList{"$T/bad.ico"} << true << "frame" << true << ""
            << "old.ico"
            << "无法加载图标文件！";
        // The basic page refuses icon drops.
        QTest::newRow("icon on the basic page") << good << false << "logTextEdit" << false << ""
                                                << "old.ico"
                                                << "";
        // The output field refuses both icons and folders.
        QTest::newRow("icon on the output field")
            << good << false << "outputLineEdit" << false << ""
            << "old.ico"
            << "";
        QTest::newRow("folder on the output field")
            << src << false << "outputLineEdit" << false << ""
            << "old.ico"
            << "";
        // Any other file, two folders at once, or a folder that does not exist are all refused.
        QTest::newRow("other file") << QStringList{"$T/file.txt"} << true << "frame" << false << ""
                                    << "old.ico"
                                    << "";
        QTest::newRow("two folders")
            << QStringList{"$T/src", "$T/other"} << false << "logTextEdit" << false << ""
            << "old.ico"
            << "";
        QTest::newRow("missing folder")
            << QStringList{"$T/missing"} << false << "logTextEdit" << false << ""
            << "old.ico"
            << "";
    }

    void dropOnWindow()
    {
        QFETCH(QStringList, dropped);
        QFETCH(bool, settingsPage);
        QFETCH(QString, target);
        QFETCH(bool, taken);
        QFETCH(QString, folder);
        QFETCH(QString, icon);
        QFETCH(QString, message);

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        // "old.ico" has no "$T", so at() keeps it as is, and the icon checks can see whether a
        // drop replaced it.
        ui->iconLineEdit->setText(QStringLiteral("old.ico"));
        if (settingsPage) {
            // Clicking the tab button switches the stacked widget; the check confirms the settings
            // page shows before the drop.
            ui->advancedTabButton->click();
            QCOMPARE(ui->stackedWidget->currentWidget(), ui->advancedPage);
        }
        QWidget *widget = window.findChild<QWidget *>(target);
        // The target must be visible, or the drop point would fall on some other widget.
        QVERIFY(widget && widget->isVisible());
        QStringList paths;
        for (const QString &path : dropped) {
            paths << at(path);
        }

        ModalDriver driver;
        driver.answer(QMessageBox::Ok);
        QCOMPARE(dropOnto(widget, paths), taken);
        // processEvents lets queued follow-ups run; the error box may appear only after the drop
        // returns, so QTRY_COMPARE below waits for it.
        QCoreApplication::processEvents();
        if (!message.isEmpty()) {
            QTRY_COMPARE(driver.seen.size(), 1);
            QCOMPARE(driver.seen[0].title, QStringLiteral("错误"));
            QCOMPARE(driver.seen[0].text, message);
        } else {
            QVERIFY(driver.seen.isEmpty());
        }

        QSettings settings = testSettings();
        // An empty folder column means the field must stay empty.
        QCOMPARE(ui->folderLineEdit->text(), folder.isEmpty() ? QString() : at(folder));
        QCOMPARE(ui->iconLineEdit->text(), at(icon));
        // No drop ever fills the output field.
        QVERIFY(ui->outputLineEdit->text().isEmpty());
        if (!folder.isEmpty()) {
            QCOMPARE(settings.value(QStringLiteral("folderPath")).toString(), at(folder));
            QCOMPARE(ui->mainExeComboBox->currentText(),
                     settings.value(QStringLiteral("lastExe")).toString());
            // A taken folder also lists its programs and stores the current one as lastExe.
            QVERIFY(ui->mainExeComboBox->findText(QStringLiteral("app.exe")) >= 0);
        } else if (icon != QLatin1String("old.ico")) {
            QCOMPARE(settings.value(QStringLiteral("iconPath")).toString(), at(icon));
        } else {
            // A refused drop, or an icon that fails to decode, stores no form keys and lists no
            // programs.
            QVERIFY(formKeys().isEmpty());
            QCOMPARE(ui->mainExeComboBox->count(), 0);
        }
    }

    void dropRefusedWhileProcessing()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GuiTestProbe probe(&window);
        probe.setProcessing(true);
        // During a job even a valid folder drop is refused, leaving the field and settings
        // untouched.
        QVERIFY(!dropOnto(probe.ui()->logTextEdit, QStringList{at("$T/src")}));
        QCoreApplication::processEvents();
        QVERIFY(probe.ui()->folderLineEdit->text().isEmpty());
        QVERIFY(formKeys().isEmpty());
        probe.setProcessing(false);
    }

    void cancelledDialogsChangeNothing_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::newRow("folder") << "on_selectFolderButton_clicked";
        QTest::newRow("main program") << "on_mainExeButton_clicked";
        QTest::newRow("output") << "on_outputButton_clicked";
        QTest::newRow("icon") << "on_iconButton_clicked";
    }

    void cancelledDialogsChangeNothing()
    {
        QFETCH(QString, slot);
        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(at("$T/src"));
        probe.ui()->outputLineEdit->setText(at("$T/out"));
        probe.ui()->iconLineEdit->setText(at("$T/good.ico"));
        ModalDriver driver;
        // The next file dialog is closed as if the user cancelled it.
        driver.cancel();
        invokeSlot(&window, slot.toLatin1().constData());

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].className, QStringLiteral("QFileDialog"));
        QCOMPARE(probe.ui()->folderLineEdit->text(), at("$T/src"));
        QCOMPARE(probe.ui()->outputLineEdit->text(), at("$T/out"));
        QCOMPARE(probe.ui()->iconLineEdit->text(), at("$T/good.ico"));
        // Even the main program picker, with a valid folder typed, must list nothing when
        // cancelled.
        QCOMPARE(probe.ui()->mainExeComboBox->count(), 0);
        QVERIFY(formKeys().isEmpty());
    }

    void mainExePicker_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("current");

        QTest::newRow("in the folder") << "$T/src"
                                       << "$T/src/app.exe"
                                       << ""
                                       << "app.exe";
        // A program in a sub-folder is accepted by the picker, unlike by validation, and listed by
        // its file name alone.
        QTest::newRow("in a sub-folder") << "$T/src"
                                         << "$T/src/bin/helper.exe"
                                         << ""
                                         << "helper.exe";
        // A name starting with two dots is a file name, not a parent reference, and must not count
        // as lying outside the folder.
        QTest::newRow("name starting with two dots") << "$T/src"
                                                     << "$T/src/..dots.exe"
                                                     << ""
                                                     << "..dots.exe";
        QTest::newRow("beside the folder") << "$T/src"
                                           << "$T/other/outside.exe"
                                           << "选择的主程序必须在源文件夹内！"
                                           << "";
        // With a folder that does not exist, any chosen file counts as outside it.
        QTest::newRow("folder missing") << "$T/missing"
                                        << "$T/src/app.exe"
                                        << "选择的主程序必须在源文件夹内！"
                                        << "";
    }

    void mainExePicker()
    {
        QFETCH(QString, folder);
        QFETCH(QString, chosen);
        QFETCH(QString, message);
        QFETCH(QString, current);

        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(at(folder));
        ModalDriver driver;
        driver.choose(at(chosen));
        // Ok is queued for the warning that the refused rows show after the file dialog.
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_mainExeButton_clicked");

        QVERIFY(driver.seen.size() >= 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("选择主程序"));
        QCOMPARE(driver.seen[0].nameFilters, QStringList{QStringLiteral("可执行文件 (*.exe)")});
        if (message.isEmpty()) {
            QCOMPARE(driver.seen.size(), 1);
            // The dialog opens in the source folder.
            QCOMPARE(driver.seen[0].directory, at(folder));
            QCOMPARE(probe.ui()->mainExeComboBox->currentText(), current);
            // The chosen program is put first in the box.
            QCOMPARE(probe.ui()->mainExeComboBox->findText(current), 0);
            QCOMPARE(testSettings().value(QStringLiteral("lastExe")).toString(), current);
            QCOMPARE(testSettings().value(QStringLiteral("folderPath")).toString(), at(folder));
        } else {
            QCOMPARE(driver.seen.size(), 2);
            QCOMPARE(driver.seen[1].title, QStringLiteral("警告"));
            QCOMPARE(driver.seen[1].text, message);
            // A refused choice adds no item and stores no settings.
            QCOMPARE(probe.ui()->mainExeComboBox->count(), 0);
            QVERIFY(formKeys().isEmpty());
        }
    }

#ifndef Q_OS_WIN
    void mainExePickerLeavesOutRefusedNames()
    {
        // Windows' own file systems cannot hold such a name.
        QTemporaryDir folder;
        // A colon is allowed here but not on Windows' own file systems.
        const QString name = QStringLiteral("run:me.exe");
        QVERIFY(writeFile(folder.filePath(name)));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("ok.exe"))));
        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->folderLineEdit->setText(folder.path());
        probe.populateMainExeList(folder.path());
        QCOMPARE(entries(probe.ui()->mainExeComboBox), QStringList{QStringLiteral("ok.exe")});
        ModalDriver driver;
        driver.choose(folder.filePath(name));
        invokeSlot(&window, "on_mainExeButton_clicked");

        // Only the file dialog appears: the refused name is dropped without a warning box, and the
        // list keeps ok.exe as current.
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(entries(probe.ui()->mainExeComboBox), QStringList{QStringLiteral("ok.exe")});
        QCOMPARE(probe.ui()->mainExeComboBox->currentText(), QStringLiteral("ok.exe"));
        QVERIFY(formKeys().isEmpty());
    }
#endif

    void mainExePickerNeedsFolder()
    {
        // With no folder text, the picker warns instead of opening a file dialog.
        MainWindow window;
        ModalDriver driver;
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_mainExeButton_clicked");
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("警告"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("请先选择源文件夹！"));
    }

    void outputPicker()
    {
        MainWindow window;
        GuiTestProbe probe(&window);
        // The dialog must open at the current output text.
        probe.ui()->outputLineEdit->setText(at("$T/empty"));
        ModalDriver driver;
        driver.choose(at("$T/out"));
        invokeSlot(&window, "on_outputButton_clicked");

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("选择输出目录"));
        QCOMPARE(driver.seen[0].directory, at("$T/empty"));
        QVERIFY(driver.seen[0].options & QFileDialog::ShowDirsOnly);
        // Symbolic links are not resolved, so the path is kept as picked.
        QVERIFY(driver.seen[0].options & QFileDialog::DontResolveSymlinks);
        QCOMPARE(probe.ui()->outputLineEdit->text(), at("$T/out"));
        // The chosen output is stored at once.
        QCOMPARE(testSettings().value(QStringLiteral("outputPath")).toString(), at("$T/out"));
    }

    void iconPicker_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("decodable icon") << "$T/good.ico" << true;
        QTest::newRow("not an icon") << "$T/bad.ico" << false;
    }

    void iconPicker()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, accepted);
        MainWindow window;
        GuiTestProbe probe(&window);
        probe.ui()->iconLineEdit->setText(QStringLiteral("old.ico"));
        ModalDriver driver;
        driver.choose(at(chosen));
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_iconButton_clicked");

        // The file dialog always comes first; an error box, if any, follows it.
        QCOMPARE(driver.seen[0].title, QStringLiteral("选择图标文件"));
        QCOMPARE(driver.seen[0].nameFilters, QStringList{QStringLiteral("图标文件 (*.ico)")});
        if (accepted) {
            QCOMPARE(driver.seen.size(), 1);
            QCOMPARE(probe.ui()->iconLineEdit->text(), at(chosen));
            QCOMPARE(testSettings().value(QStringLiteral("iconPath")).toString(), at(chosen));
        } else {
            QCOMPARE(driver.seen.size(), 2);
            // A file Qt cannot decode as an icon is refused with an error box, leaving the field
            // and the settings alone.
            QCOMPARE(driver.seen[1].title, QStringLiteral("错误"));
            QCOMPARE(driver.seen[1].text, QStringLiteral("无法加载图标文件！"));
            QCOMPARE(probe.ui()->iconLineEdit->text(), QStringLiteral("old.ico"));
            QVERIFY(formKeys().isEmpty());
        }
    }

    void jobHandedOver_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("dictionary");
        QTest::addColumn<bool>("cleanup");
        QTest::addColumn<bool>("admin");
        // Folder, output, main program, icon, level, method, dictionary, flag
        // (the archive path is the window's own).
        QTest::addColumn<QStringList>("expected");

        // The level, method and dictionary columns are box indices; expected holds the strings
        // they map to, as in optionMappings.
        QTest::newRow("level 5, LZMA, 16M, clean up")
            << "$T/src"
            << "app.exe"
            << "$T/out"
            << "" << 3 << 0 << 2 << true << false
            << QStringList{"$T/src", "$T/out", "app.exe", "", "5", "LZMA", "16M", "1"};
        QTest::newRow("level 0, LZMA2, 64K, keep")
            << "$T/src"
            << "APP.EXE"
            << "$T/out"
            << "$T/good.ico" << 0 << 1 << 0 << false << false
            << QStringList{"$T/src", "$T/out", "APP.EXE", "$T/good.ico", "0", "LZMA2", "64K", "0"};
        QTest::newRow("level 1, 1M")
            << "$T/src"
            << "tool.portable.exe"
            << "$T/out"
            << "" << 1 << 1 << 1 << true << false
            << QStringList{"$T/src", "$T/out", "tool.portable.exe", "", "1", "LZMA2", "1M", "1"};
        QTest::newRow("level 3, 32M")
            << "$T/src"
            << "app.exe"
            << "$T/out"
            << "" << 2 << 0 << 3 << false << false
            << QStringList{"$T/src", "$T/out", "app.exe", "", "3", "LZMA", "32M", "0"};
        // "$T/out/../src/" and "$T/src/../out/" must reach the worker cleaned to "$T/src" and
        // "$T/out", without trailing slashes.
        QTest::newRow("level 7, 64M, paths cleaned")
            << "$T/out/../src/"
            << "app.exe"
            << "$T/src/../out/"
            << "" << 4 << 0 << 4 << true << true
            << QStringList{"$T/src", "$T/out", "app.exe", "", "7", "LZMA", "64M", "1"};
        QTest::newRow("level 9") << "$T/src"
                                 << "app.exe"
                                 << "$T/out"
                                 << "" << 5 << 1 << 2 << true << false
                                 << QStringList{"$T/src", "$T/out", "app.exe", "",
                                                "9",      "LZMA2",  "16M",     "1"};
    }

    void jobHandedOver()
    {
        QFETCH(QString, folder);
        QFETCH(QString, exe);
        QFETCH(QString, output);
        QFETCH(QString, icon);
        QFETCH(int, level);
        QFETCH(int, method);
        QFETCH(int, dictionary);
        QFETCH(bool, cleanup);
        QFETCH(bool, admin);
        QFETCH(QStringList, expected);

        MainWindow window;
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        ui->folderLineEdit->setText(at(folder));
        ui->mainExeComboBox->addItem(exe);
        ui->mainExeComboBox->setCurrentIndex(0);
        ui->outputLineEdit->setText(at(output));
        ui->iconLineEdit->setText(at(icon));
        ui->cmbCompression->setCurrentIndex(level);
        ui->cmbMethod->setCurrentIndex(method);
        ui->cmbDictSize->setCurrentIndex(dictionary);
        ui->chkCleanup->setChecked(cleanup);
        ui->chkAdmin->setChecked(admin);

        RecordingWorker recorder;
        // swapWorker installs the recorder and returns the window's own worker, which is put back
        // right after the slot has run.
        Worker *original = probe.swapWorker(&recorder);
        ModalDriver driver;
        invokeSlot(&window, "on_startButton_clicked");
        probe.swapWorker(original);
        // The recorder never reports a finished job, so processing is cleared by hand.
        probe.setProcessing(false);

        // A valid form starts without any dialog.
        QVERIFY(driver.seen.isEmpty());
        QCOMPARE(recorder.calls.size(), 1);
        QStringList want;
        for (const QString &value : expected) {
            want << at(value);
        }
        // The archive path goes second, matching runJob's order, and lies in the window's
        // temporary work directory.
        want.insert(1, probe.tempWorkDir() + QStringLiteral("/temp.7z"));
        QCOMPARE(recorder.calls.first(), want);
        QCOMPARE(recorder.admin, QList<bool>{admin});
    }

    void advancedBoxes_data()
    {
        QTest::addColumn<bool>("temp");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QList<bool>>("flags"); // administrator, encrypt, keep extracted
        QTest::newRow("defaults") << true << false << false << QList<bool>{false, false, false};
        // Unchecking temporary extraction turns on keep-extracted: the third flag is the inverse
        // of chkTemp.
        QTest::newRow("temporary extraction unchecked")
            << false << false << false << QList<bool>{false, false, true};
        QTest::newRow("encrypt") << true << true << false << QList<bool>{false, true, false};
        QTest::newRow("administrator") << true << false << true << QList<bool>{true, false, false};
    }

    void advancedBoxes()
    {
        QFETCH(bool, temp);
        QFETCH(bool, encrypt);
        QFETCH(bool, admin);
        QFETCH(QList<bool>, flags);

        MainWindow window;
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        ui->folderLineEdit->setText(at("$T/src"));
        ui->mainExeComboBox->addItem(QStringLiteral("app.exe"));
        ui->mainExeComboBox->setCurrentIndex(0);
        ui->outputLineEdit->setText(at("$T/out"));
        ui->chkTemp->setChecked(temp);
        ui->chkEncrypt->setChecked(encrypt);
        ui->chkAdmin->setChecked(admin);
        // Each box says what it does to the output.
        for (QWidget *box :
             {static_cast<QWidget *>(ui->chkTemp), static_cast<QWidget *>(ui->chkEncrypt),
              static_cast<QWidget *>(ui->chkAdmin)}) {
            // The failure message names the box without a tooltip.
            QVERIFY2(!box->toolTip().isEmpty(), qPrintable(box->objectName()));
        }

        RecordingWorker recorder;
        Worker *original = probe.swapWorker(&recorder);
        ModalDriver driver;
        invokeSlot(&window, "on_startButton_clicked");
        probe.swapWorker(original);
        probe.setProcessing(false);
        // Exactly one job is handed over, and its three flags match the row.
        QCOMPARE(recorder.flags, QList<QList<bool>>{flags});
    }

    void logPaneRedraws_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("pane");

        // Four backspaces, four spaces and four backspaces erase four characters and leave the
        // cursor where they began.
        const QString erase = QStringLiteral("\b\b\b\b    \b\b\b\b");
        // Trace: "  0%" is erased and replaced by "  5% + a.bin". Twelve backspaces then erase
        // those twelve characters for " 60% + a.bin". The success line finally takes the progress
        // line's place, so no percentage is left.
        QTest::newRow("backspaces")
            << QStringList{"7z进程已启动，开始压缩...", "Add new data\n\n  0%",
                           erase + "  5% + a.bin",
                           QStringLiteral("\b").repeated(12) + " 60% + a.bin",
                           "压缩包创建成功，大小: 9 字节"}
            << "7z进程已启动，开始压缩...\nAdd new data\n\n压缩包创建成功，大小: 9 字节";
        // Windows' 7-Zip erases with carriage returns, which the trim of a
        // chunk takes away where they stand at its edge.
        QTest::newRow("carriage returns trimmed away")
            << QStringList{"7z进程已启动，开始压缩...",
                           "Add new data\r\n\r\n  0%",
                           "5% + a.bin",
                           "60% + a.bin",
                           "99% 1 + a.bin",
                           "Files read from disk: 1\r\nEverything is Ok"}
            << "7z进程已启动，开始压缩...\nAdd new data\n\nFiles read from disk: 1\n"
               "Everything is Ok";
    }

    void logPaneRedraws()
    {
        // The archiver's redraws update one line in place, across messages,
        // and its progress line is gone once the next line comes.
        QFETCH(QStringList, messages);
        QFETCH(QString, pane);
        MainWindow window;
        GuiTestProbe probe(&window);
        for (const QString &line : messages) {
            // onWorkerLog is called by name, as the worker's signal would reach it.
            QVERIFY(QMetaObject::invokeMethod(&window, "onWorkerLog", Q_ARG(QString, line)));
        }
        QCOMPARE(probe.ui()->logTextEdit->toPlainText(), pane);
        // A block count of newlines plus one shows each line is its own paragraph rather than a
        // line break inside one.
        QCOMPARE(probe.ui()->logTextEdit->document()->blockCount(),
                 int(pane.count(QLatin1Char('\n'))) + 1);
    }

    void workerSlots()
    {
        MainWindow window;
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        // Processing is set as it is during a job, when the worker's messages arrive.
        probe.setProcessing(true);

        // The progress value is shown as given.
        QVERIFY(QMetaObject::invokeMethod(&window, "onWorkerProgress", Q_ARG(int, 45)));
        QCOMPARE(ui->progressBar->value(), 45);
        // Lines are paragraphs of plain text: markup in a path stays visible.
        for (const QString &line :
             {QStringLiteral("第一行"), QStringLiteral("<b>x</b> & y"), QStringLiteral("")}) {
            QVERIFY(QMetaObject::invokeMethod(&window, "onWorkerLog", Q_ARG(QString, line)));
        }
        // The empty message still adds an empty paragraph, hence the trailing line break and three
        // blocks.
        QCOMPARE(ui->logTextEdit->toPlainText(), QStringLiteral("第一行\n<b>x</b> & y\n"));
        QCOMPARE(ui->logTextEdit->document()->blockCount(), 3);
    }

    void workerFinished_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << true << "完成"
                                 << "便携应用创建成功！";
        QTest::newRow("failure") << false << "创建失败"
                                 << "便携应用创建失败，请查看日志了解详情。";
    }

    void workerFinished()
    {
        QFETCH(bool, success);
        QFETCH(QString, title);
        QFETCH(QString, text);
        MainWindow window;
        GuiTestProbe probe(&window);
        probe.setProcessing(true);
        probe.ui()->logTextEdit->setPlainText(QStringLiteral("kept"));
        probe.ui()->progressBar->setValue(95);

        ModalDriver driver;
        bool enabledDuringBox = false;
        // The callback runs while the finish box is open, records the window's state at that
        // moment, then closes the box with Ok.
        driver.push([&](QWidget *box) {
            // The start button must already be enabled, and processing over, before the box is
            // shown, not only after it closes.
            enabledDuringBox = probe.ui()->startButton->isEnabled() && !probe.isProcessing();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        QVERIFY(QMetaObject::invokeMethod(&window, "onWorkerFinished", Q_ARG(bool, success)));

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, title);
        QCOMPARE(driver.seen[0].text, text);
        QVERIFY(enabledDuringBox);
        // Finishing neither clears the log nor resets the progress bar.
        QCOMPARE(probe.ui()->logTextEdit->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(probe.ui()->progressBar->value(), 95);
    }

    void reset_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("no") << int(QMessageBox::No);
        QTest::newRow("yes") << int(QMessageBox::Yes);
    }

    void reset()
    {
        QFETCH(int, answer);
        const bool confirmed = answer == QMessageBox::Yes;
        {
            QSettings settings = testSettings();
            settings.setValue(QStringLiteral("folderPath"), at("$T/src"));
            settings.setValue(QStringLiteral("outputPath"), at("$T/out"));
            settings.setValue(QStringLiteral("lastExe"), QStringLiteral("app.exe"));
            settings.setValue(QStringLiteral("language"), QStringLiteral("zh_CN"));
        }
        MainWindow window;
        GuiTestProbe probe(&window);
        Ui::MainWindow *ui = probe.ui();
        ui->iconLineEdit->setText(at("$T/good.ico"));
        ui->cmbCompression->setCurrentIndex(5);
        ui->chkEncrypt->setChecked(true);
        ui->chkCleanup->setChecked(false);
        ui->logTextEdit->setPlainText(QStringLiteral("log"));
        ui->progressBar->setValue(100);
        // The keys are recorded so the "no" row can show that settings are left exactly as they
        // were.
        const QStringList keysBefore = testSettings().allKeys();

        ModalDriver driver;
        // The first answer goes to the confirmation; Ok goes to the success box, which only Yes
        // brings up.
        driver.answer(QMessageBox::StandardButton(answer));
        driver.answer(QMessageBox::Ok);
        invokeSlot(&window, "on_resetButton_clicked");

        QCOMPARE(driver.seen.size(), confirmed ? 2 : 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("重置确认"));
        // A confirmed reset empties the three fields, the program list and the log, and sets
        // progress to 0; declining leaves them all.
        QCOMPARE(ui->folderLineEdit->text().isEmpty(), confirmed);
        QCOMPARE(ui->outputLineEdit->text().isEmpty(), confirmed);
        QCOMPARE(ui->iconLineEdit->text().isEmpty(), confirmed);
        QCOMPARE(ui->mainExeComboBox->count() == 0, confirmed);
        QCOMPARE(ui->logTextEdit->toPlainText().isEmpty(), confirmed);
        QCOMPARE(ui->progressBar->value(), confirmed ? 0 : 100);
        // Options and check boxes are never reset.
        QCOMPARE(ui->cmbCompression->currentIndex(), 5);
        QVERIFY(ui->chkEncrypt->isChecked());
        QVERIFY(!ui->chkCleanup->isChecked());
        if (confirmed) {
            QCOMPARE(driver.seen[1].title, QStringLiteral("重置成功"));
            // After the success box, no form keys remain in the settings.
            QVERIFY(formKeys().isEmpty());
        } else {
            QCOMPARE(testSettings().allKeys(), keysBefore);
        }
    }
};

QTEST_MAIN(TestJobForm)
#include "tst_jobform.moc"
