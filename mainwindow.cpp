/*
 * Runs the packer's frameless main window: the user picks a source folder, main program, output
 * folder, icon and compression options, and a Worker living on its own QThread builds the output.
 * Requests go to the worker through a queued invocation, and its progress, log and finished
 * signals come back to the slots here. isProcessing is the shared gate: while a job runs, it
 * disables the buttons, refuses drops, folder edits and closing, and pins the basic page. Form
 * state is loaded from QSettings at construction and written back on most edits and in the
 * destructor. The temporary work folder made at start holds the job's archive and is removed on
 * destruction.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "joboptions.h"
#include "jobrequest.h"
#include "jobtext.h"
#include "settingskeys.h"
#include "worker.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTranslator>
#include <QUrl>

namespace {

// Creates a fresh "Quillon_<yyyyMMddhhmmss>" directory under the system
// temporary directory. Another instance started in the same second already
// owns that name, so a suffix keeps the two apart: mkdir fails on an existing
// directory, which makes the claim atomic.
QString createWorkDirectory()
{
    // The timestamp has one-second resolution, which is why two instances can collide.
    const QString base = QDir::tempPath() + QStringLiteral("/Quillon_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    // mkdir creates only the last path component, so the temporary directory itself must already
    // exist.
    QDir().mkpath(QDir::tempPath());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QString candidate = base;
    // Attempt 0 tries the plain base, attempt 1 base_<pid>, and later attempts base_<pid>_<n>.
    // With pid 4321, attempt 3 tries base_4321_3.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (attempt == 1) {
            candidate = base + QLatin1Char('_') + pid;
        } else if (attempt > 1) {
            candidate = base + QLatin1Char('_') + pid + QLatin1Char('_') + QString::number(attempt);
        }
        if (QDir().mkdir(candidate)) {
            return candidate;
        }
    }
    // Reached only after 1000 failed mkdir calls; the name returned is the last one tried.
    return candidate;
}

// Changes the selection only on an exact, case-sensitive match and otherwise leaves it as it was.
void selectExactEntry(QComboBox *box, const QString &text)
{
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        box->setCurrentIndex(index);
    }
}

} // namespace

QSettings MainWindow::openSettings()
{
    return Settings::open();
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    appTranslator = new QTranslator(this);
    qtTranslator = new QTranslator(this);

    ui->setupUi(this);
    // The option boxes are filled after setupUi has created them.
    retranslateOptionBoxes();
    // The archiver's redraws replace the last line many times a second.
    ui->logTextEdit->setUndoRedoEnabled(false);

    workerThread = new QThread(this);
    // The worker has no parent: moveToThread requires that, and the destructor deletes it itself
    // once the thread has stopped. Its signals cross threads, so the connected slots run queued on
    // the GUI thread.
    worker = new Worker;
    worker->moveToThread(workerThread);
    connect(worker, &Worker::progressChanged, this, &MainWindow::onWorkerProgress);
    connect(worker, &Worker::logMessage, this, &MainWindow::onWorkerLog);
    connect(worker, &Worker::finished, this, &MainWindow::onWorkerFinished);
    workerThread->start();

    tabButtonGroup = new QButtonGroup(this);
    // The button ids 0 and 1 are used directly as stackedWidget page indices by
    // onTabButtonClicked.
    tabButtonGroup->addButton(ui->basicTabButton, 0);
    tabButtonGroup->addButton(ui->advancedTabButton, 1);
    connect(tabButtonGroup, &QButtonGroup::idClicked, this, &MainWindow::onTabButtonClicked);

    // Without a frame there is no title bar, so the mouse handlers below move the window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20.0);
    shadow->setColor(QColor(0, 0, 0, 80));
    shadow->setOffset(0.0, 0.0);
    ui->centralwidget->setGraphicsEffect(shadow);

    ui->stackedWidget->setCurrentIndex(0);
    // The form is filled from settings before refreshTabState reads isProcessing and the page
    // index.
    loadSettings();
    refreshTabState();

    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);

    connect(ui->folderLineEdit, &QLineEdit::editingFinished, this,
            &MainWindow::onFolderEditingFinished);
    // A folder or icon dropped anywhere on the window, the path fields
    // included (they would take the dropped path as text).
    setAcceptDrops(true);
    for (QLineEdit *edit : {ui->folderLineEdit, ui->outputLineEdit, ui->iconLineEdit}) {
        edit->installEventFilter(this);
    }

    connect(ui->minButton, &QPushButton::clicked, this, &MainWindow::onMinimizeButtonClicked);
    connect(ui->closeButton, &QPushButton::clicked, this, &MainWindow::onCloseButtonClicked);

    updateMenuLanguage();

    // Made once per window; on_startButton_clicked places temp.7z inside it.
    tempWorkDir = createWorkDirectory();

    initLanguage();
}

// Teardown order matters. The thread is stopped before the worker is deleted, so no slot is
// running on it. Settings are saved while ui still exists. ui is set to null last, and changeEvent
// checks that pointer before it retranslates.
MainWindow::~MainWindow()
{
    // Closing moves the focus off the fields: nothing of the form may answer
    // once it is gone.
    disconnect(ui->folderLineEdit, nullptr, this, nullptr);
    for (QLineEdit *edit : {ui->folderLineEdit, ui->outputLineEdit, ui->iconLineEdit}) {
        edit->removeEventFilter(this);
    }
    // quit ends the thread's event loop only after the current slot returns, so wait blocks until
    // a running job has finished.
    workerThread->quit();
    workerThread->wait();
    delete worker;
    worker = nullptr;

    saveSettings();

    QDir workDir(tempWorkDir);
    if (!tempWorkDir.isEmpty() && workDir.exists()) {
        workDir.removeRecursively();
    }

    delete ui;
    ui = nullptr;
}

// --- Window shell ------------------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // A drag starts only on the header or menu frame. Both the cursor and the window origin are
    // recorded in global coordinates, so moving the window does not shift the reference point.
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const QPoint inHeader = ui->headerFrame->mapFrom(this, pos);
        const QPoint inMenu = ui->frameMenu->mapFrom(this, pos);
        if (ui->headerFrame->rect().contains(inHeader) || ui->frameMenu->rect().contains(inMenu)) {
            isDragging = true;
            dragStartPos = event->globalPosition().toPoint();
            windowStartPos = frameGeometry().topLeft();
            event->accept();
            return;
        }
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isDragging) {
        isDragging = false;
        event->accept();
        return;
    }
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (isDragging && (event->buttons() & Qt::LeftButton)) {
        // The window moves by the cursor's offset from the press point. A press at (500,300) with
        // the window at (100,100), followed by a move to (520,310), puts the window at (120,110).
        move(windowStartPos + (event->globalPosition().toPoint() - dragStartPos));
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing by other means is refused while a job runs, but no exit confirmation is asked here;
    // the close button goes through confirmExit.
    if (isProcessing) {
        QMessageBox::warning(this, tr("正在处理"), tr("正在生成便携程序，请等待处理完成后再退出。"),
                             QMessageBox::Ok);
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    // ui is null once the destructor has run, and retranslating then would touch deleted widgets.
    if (event->type() == QEvent::LanguageChange && ui) {
        ui->retranslateUi(this);
        retranslateOptionBoxes();
        updateMenuLanguage();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // With drop false, takesDrop only tests the data and starts nothing.
    if (!overOutputField(event->position()) && takesDrop(event->mimeData(), false)) {
        event->acceptProposedAction();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (!overOutputField(event->position()) && takesDrop(event->mimeData(), false)) {
        event->acceptProposedAction();
    } else {
        // Ignoring a drag move shows the refusal cursor over the output field or for unsuitable
        // data.
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent *event)
{
    if (!overOutputField(event->position()) && takesDrop(event->mimeData(), true)) {
        event->acceptProposedAction();
    }
}

bool MainWindow::overOutputField(const QPointF &position) const
{
    // A folder dropped there would be taken for the output directory.
    const QWidget *under = childAt(position.toPoint());
    // childAt returns the deepest widget under the point, so the output field's own child widgets
    // must count too.
    return under && (under == ui->outputLineEdit || ui->outputLineEdit->isAncestorOf(under));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Files are the window's: a path field never takes a file's URL as
        // text. Other drags (plain text) go to the field.
        auto *drop = static_cast<QDropEvent *>(event);
        // Drags without URLs fall through so a line edit can still accept dropped text.
        if (!drop->mimeData()->hasUrls()) {
            break;
        }
        if (watched != ui->outputLineEdit &&
            takesDrop(drop->mimeData(), event->type() == QEvent::Drop)) {
            drop->acceptProposedAction();
        } else {
            drop->ignore();
        }
        // Returning true keeps a URL drag from reaching the line edit at all. The output field
        // always refuses, which matches overOutputField for drops outside the filter.
        return true;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::takesDrop(const QMimeData *data, bool drop)
{
    // The browse buttons are off while a job runs; so are drops.
    if (isProcessing || !data || !data->hasUrls() || data->urls().size() != 1) {
        return false;
    }
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) {
        return false;
    }
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QFileInfo info(path);
    const bool settingsPage = ui->stackedWidget->currentWidget() == ui->advancedPage;
    const bool folder = info.isDir();
    // An .ico file is accepted only while the advanced page is shown; a folder is accepted on
    // either page.
    const bool icon = settingsPage && info.isFile() &&
                      info.suffix().compare(QLatin1String("ico"), Qt::CaseInsensitive) == 0;
    if (drop && (folder || icon)) {
        // After the drop has returned to the source (a refused icon shows a
        // box, which must not hold up the file manager's drag).
        QMetaObject::invokeMethod(
            this,
            [this, path, folder] {
                // A job may have started between the drop and this queued call, so the gate is
                // checked again.
                if (isProcessing) {
                    return;
                }
                if (folder) {
                    useSourceFolder(path);
                } else {
                    useIconFile(path);
                }
            },
            Qt::QueuedConnection);
    }
    // The caller uses this answer for accepting the drag, and it is the same on every drag event
    // as on the drop.
    return folder || icon;
}

void MainWindow::onMinimizeButtonClicked()
{
    showMinimized();
}

void MainWindow::onCloseButtonClicked()
{
    if (confirmExit()) {
        QCoreApplication::quit();
    }
}

void MainWindow::onTabButtonClicked(int index)
{
    // The id passed here is the stackedWidget page index.
    ui->stackedWidget->setCurrentIndex(index);
    refreshTabState();
}

void MainWindow::refreshTabState()
{
    const bool enabled = !isProcessing;
    ui->advancedTabButton->setEnabled(enabled);
    ui->chkAdmin->setEnabled(enabled);
    ui->chkEncrypt->setEnabled(enabled);
    // While processing, the view returns to the basic page and its tab button is checked again,
    // because the advanced tab is disabled.
    if (isProcessing && ui->stackedWidget->currentIndex() != 0) {
        ui->stackedWidget->setCurrentIndex(0);
        ui->basicTabButton->setChecked(true);
    }
    // The repaints show the new enabled state at once, rather than at the next event loop pass.
    ui->chkAdmin->repaint();
    ui->chkEncrypt->repaint();
}

bool MainWindow::confirmExit()
{
    if (isProcessing) {
        QMessageBox::warning(this, tr("正在处理"), tr("正在生成便携程序，请等待处理完成后再退出。"),
                             QMessageBox::Ok);
        return false;
    }
    // Returns true only for Yes; closing the box counts as No.
    const auto answer = QMessageBox::question(this, tr("确认退出"), tr("确定要退出 Quillon 吗？"),
                                              QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}

// --- Job form ----------------------------------------------------------------

void MainWindow::appendLogLine(const QString &line)
{
    // Plain text, one paragraph per line: a path or tool output holding markup
    // is shown as written, never interpreted.
    const quillon::TerminalLog::Update update = logScreen.add(line);
    QTextDocument *document = ui->logTextEdit->document();
    QScrollBar *scrollBar = ui->logTextEdit->verticalScrollBar();
    // Whether the user was at the bottom must be read before inserting, because the insertion
    // raises the maximum; the view then follows new lines only if it was already there.
    const bool atBottom = scrollBar->value() >= scrollBar->maximum();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // When the log screen reports a replacement, the last paragraph's text is selected and
    // removed, and the new lines are written in its place. Otherwise a new paragraph starts,
    // except in an empty document, where the first line would leave a blank line above it.
    if (update.replaced > 0) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (!document->isEmpty()) {
        cursor.insertBlock();
    }
    for (qsizetype i = 0; i < update.lines.size(); ++i) {
        // The first line goes into the current paragraph and each later one into a new paragraph.
        if (i > 0) {
            cursor.insertBlock();
        }
        cursor.insertText(update.lines.at(i));
    }
    if (atBottom) {
        scrollBar->setValue(scrollBar->maximum());
    }
}

void MainWindow::clearLog()
{
    ui->logTextEdit->clear();
    // The widget and logScreen are cleared together so their idea of the last line stays in step.
    logScreen.clear();
}

void MainWindow::populateMainExeList(const QString &folderPath)
{
    // The current text is captured before clear() empties the box.
    const QString previous = ui->mainExeComboBox->currentText();
    ui->mainExeComboBox->clear();

    QDir dir(folderPath);
    // Files are sorted by name, and only *.exe names that pass isValidMainProgramName are offered.
    const QStringList names =
        dir.entryList(QStringList{QStringLiteral("*.exe")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        // A name Windows cannot hold would be refused by the job.
        if (quillon::isValidMainProgramName(name)) {
            ui->mainExeComboBox->addItem(name);
        }
    }

    const QString lastExe = Settings::lastExe.read(openSettings()).toString();
    // The stored last program wins over the previous selection; when neither is listed, the box
    // keeps whatever clear() and addItem left selected.
    if (!lastExe.isEmpty() &&
        ui->mainExeComboBox->findText(lastExe, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
        selectExactEntry(ui->mainExeComboBox, lastExe);
        return;
    }
    if (!previous.isEmpty()) {
        selectExactEntry(ui->mainExeComboBox, previous);
    }
}

void MainWindow::on_selectFolderButton_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("选择源文件夹"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    useSourceFolder(folder);
}

void MainWindow::onFolderEditingFinished()
{
    // The form is the running job's until it ends; the text stays as typed.
    if (isProcessing) {
        return;
    }
    // The typed text may use native separators; it is applied only when it names an existing
    // folder.
    const QString folder = QDir::fromNativeSeparators(ui->folderLineEdit->text());
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        useSourceFolder(folder);
    }
}

void MainWindow::useSourceFolder(const QString &folder)
{
    // The folder is stored and synced first, then the list is rebuilt, and saveSettings then
    // writes the whole form, including the new selection.
    ui->folderLineEdit->setText(folder);
    {
        QSettings settings = openSettings();
        Settings::folderPath.write(settings, folder);
        settings.sync();
    }
    populateMainExeList(folder);
    saveSettings();
}

void MainWindow::on_mainExeButton_clicked()
{
    // The dialog starts in the source folder, so one must be set first.
    if (ui->folderLineEdit->text().isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择源文件夹！"), QMessageBox::Ok);
        return;
    }
    const QString chosen = QFileDialog::getOpenFileName(
        this, tr("选择主程序"), ui->folderLineEdit->text(), tr("可执行文件 (*.exe)"));
    if (chosen.isEmpty()) {
        return;
    }

    // Canonical paths resolve links and dot segments and are empty for a missing path. With folder
    // /a/b, the file /a/c/x.exe gives "../c/x.exe" and is refused, while /a/b/..setup.exe gives
    // "..setup.exe" and is inside.
    const QString canonicalFolder = QFileInfo(ui->folderLineEdit->text()).canonicalFilePath();
    const QString canonicalFile = QFileInfo(chosen).canonicalFilePath();
    const QString relative = QDir(canonicalFolder).relativeFilePath(canonicalFile);
    // Only a leading ".." component leaves the folder; a file whose name merely
    // starts with two dots ("..setup.exe") is inside.
    const bool leavesFolder =
        relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"));
    // isRelativePath also rejects a result that stayed absolute.
    const bool inside = !canonicalFolder.isEmpty() && !canonicalFile.isEmpty() && !leavesFolder &&
                        QDir::isRelativePath(relative);
    if (!inside) {
        QMessageBox::warning(this, tr("警告"), tr("选择的主程序必须在源文件夹内！"),
                             QMessageBox::Ok);
        return;
    }

    const QString name = QFileInfo(chosen).fileName();
    if (!quillon::isValidMainProgramName(name)) {
        // The list holds no name the job would refuse.
        return;
    }
    // Only the file name is kept. The job resolves it against the source folder, and a name
    // already listed is not added twice.
    if (ui->mainExeComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        ui->mainExeComboBox->addItem(name);
    }
    selectExactEntry(ui->mainExeComboBox, name);
    {
        QSettings settings = openSettings();
        Settings::lastExe.write(settings, name);
        settings.sync();
    }
    saveSettings();
}

void MainWindow::on_outputButton_clicked()
{
    QString start = ui->outputLineEdit->text();
    if (start.isEmpty()) {
        // With no output set yet, the dialog opens on the desktop.
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }
    // DontResolveSymlinks keeps the path the user picked rather than its link target.
    const QString dir = QFileDialog::getExistingDirectory(this, tr("选择输出目录"), start,
                                                          QFileDialog::ShowDirsOnly |
                                                              QFileDialog::DontResolveSymlinks);
    if (dir.isEmpty()) {
        return;
    }
    ui->outputLineEdit->setText(dir);
    saveSettings();
}

void MainWindow::on_iconButton_clicked()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("选择图标文件"), QString(), tr("图标文件 (*.ico)"));
    if (path.isEmpty()) {
        return;
    }
    useIconFile(path);
}

void MainWindow::useIconFile(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The file is accepted only if it actually decodes as an image; the .ico filter alone does not
    // prove that.
    if (reader.read().isNull()) {
        QMessageBox::warning(this, tr("错误"), tr("无法加载图标文件！"), QMessageBox::Ok);
        return;
    }
    ui->iconLineEdit->setText(path);
    saveSettings();
}

QString MainWindow::compressionLevelString() const
{
    // The combo index selects the value from the matching table, so the order of each box's items
    // must follow the order of its table.
    return QLatin1String(quillon::kCompressionLevels.valueAt(ui->cmbCompression->currentIndex()));
}

QString MainWindow::compressionMethodString() const
{
    return QLatin1String(quillon::kCompressionMethods.valueAt(ui->cmbMethod->currentIndex()));
}

QString MainWindow::dictionarySizeString() const
{
    return QLatin1String(quillon::kDictionarySizes.valueAt(ui->cmbDictSize->currentIndex()));
}

bool MainWindow::validateInputs()
{
    using quillon::JobCheck;
    quillon::JobRequest form;
    form.folderPath = ui->folderLineEdit->text();
    form.mainExeName = ui->mainExeComboBox->currentText();
    form.outputDir = ui->outputLineEdit->text();
    // Only these checks run here; the outcome names the check that failed.
    const quillon::JobCheckOutcome outcome = quillon::checkJobRequest(
        form, JobCheck::FolderEmpty | JobCheck::FolderMissing | JobCheck::MainProgramEmpty |
                  JobCheck::MainProgramMissing | JobCheck::OutputEmpty |
                  JobCheck::OutputNotDirectory | JobCheck::OutputMissing);
    const auto refuse = [this](const QString &text) {
        QMessageBox::warning(this, tr("警告"), text, QMessageBox::Ok);
        return false;
    };
    switch (outcome.failed) {
    case JobCheck::None:
        return true;
    case JobCheck::FolderEmpty:
        return refuse(tr("请选择源文件夹！"));
    case JobCheck::FolderMissing:
        return refuse(tr("源文件夹不存在或不可访问！"));
    case JobCheck::MainProgramEmpty:
        return refuse(tr("请选择主程序！"));
    case JobCheck::MainProgramMissing:
        return refuse(tr("选择的主程序不存在于源文件夹中！\n请重新选择主程序。"));
    case JobCheck::OutputEmpty:
        return refuse(tr("请选择输出目录！"));
    case JobCheck::OutputNotDirectory:
        return refuse(tr("输出路径已存在但不是目录（例如 C:/Output）！"));
    // A missing output folder is not a refusal: the user is offered to create it, and the answer
    // decides the result.
    case JobCheck::OutputMissing:
        // form.outputDir is the field text as typed, not made absolute.
        return createOutputDirectory(form.outputDir);
    // Any other outcome refuses without a message.
    default:
        return false;
    }
}

bool MainWindow::createOutputDirectory(const QString &output)
{
    const QString nativeOutput = QDir::toNativeSeparators(output);
    const auto answer = QMessageBox::question(
        this, tr("创建目录"), tr("输出目录 %1 不存在，是否创建？").arg(nativeOutput),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return false;
    }
    // mkpath also creates missing parent folders.
    if (!QDir().mkpath(output)) {
        QMessageBox::warning(this, tr("警告"), tr("无法创建输出目录：%1").arg(nativeOutput),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}

void MainWindow::on_startButton_clicked()
{
    if (isProcessing) {
        return;
    }
    if (!validateInputs()) {
        appendLogLine(tr("输入验证失败，操作中止"));
        return;
    }

    quillon::JobRequest request;
    // Relative paths are resolved against the process's current directory here, so the worker
    // receives absolute paths.
    request.folderPath = QDir(ui->folderLineEdit->text()).absolutePath();
    request.outputDir = QDir(ui->outputLineEdit->text()).absolutePath();
    request.mainExeName = ui->mainExeComboBox->currentText();

    // Checked again: the file may have gone while the question was open.
    using quillon::JobCheck;
    // This second check also catches an output folder whose output file would land on the source
    // main program.
    const quillon::JobCheckOutcome outcome = quillon::checkJobRequest(
        request, JobCheck::MainProgramMissing | JobCheck::OutputIsMainProgram);
    if (outcome.failed == JobCheck::MainProgramMissing) {
        QMessageBox::warning(this, tr("错误"), tr("主程序不存在：%1").arg(outcome.path),
                             QMessageBox::Ok);
        return;
    }
    if (outcome.failed == JobCheck::OutputIsMainProgram) {
        QMessageBox::warning(this, tr("错误"),
                             tr("输出目录与源主程序位置相同，生成的文件会覆盖原始主程序。\n"
                                "请选择其他输出目录。"),
                             QMessageBox::Ok);
        return;
    }

    // The form is locked before the log is cleared and the job is queued, so no second start or
    // drop can slip in.
    setProcessing(true);
    ui->progressBar->setValue(0);
    clearLog();

    request.archivePath = tempWorkDir + QStringLiteral("/temp.7z");
    request.iconPath = ui->iconLineEdit->text();

    appendLogLine(tr("调试信息:"));
    appendLogLine(tr("源文件夹: %1").arg(request.folderPath));
    appendLogLine(tr("主程序: %1").arg(request.mainExeName));
    appendLogLine(tr("输出目录: %1").arg(request.outputDir));
    appendLogLine(tr("图标路径: %1").arg(request.iconPath));

    request.cleanupArchive = ui->chkCleanup->isChecked();
    request.runAsAdmin = ui->chkAdmin->isChecked();
    request.encrypt = ui->chkEncrypt->isChecked();
    // The check box means temporary extraction, so keepExtracted is its inverse.
    request.keepExtracted = !ui->chkTemp->isChecked();
    request.dictionarySize = dictionarySizeString();
    request.compressionMethod = compressionMethodString();
    request.compressionLevel = compressionLevelString();
    startJob(request);
}

void MainWindow::startJob(const quillon::JobRequest &request)
{
    // The call is made by name: runJob must be an invokable slot of Worker, and JobRequest must be
    // a registered metatype for Q_ARG. Because the worker lives on another thread, AutoConnection
    // queues the call and this method returns at once.
    QMetaObject::invokeMethod(worker, "runJob", Qt::AutoConnection,
                              Q_ARG(quillon::JobRequest, request));
}

void MainWindow::setProcessing(bool processing)
{
    // The admin and encryption check boxes are not touched here; refreshTabState governs them.
    isProcessing = processing;
    const bool enabled = !processing;
    ui->startButton->setEnabled(enabled);
    ui->selectFolderButton->setEnabled(enabled);
    ui->outputButton->setEnabled(enabled);
    ui->iconButton->setEnabled(enabled);
    ui->mainExeButton->setEnabled(enabled);
    ui->resetButton->setEnabled(enabled);
    ui->menuButton->setEnabled(enabled);
    ui->basicTabButton->setEnabled(enabled);
    ui->advancedTabButton->setEnabled(enabled);
}

void MainWindow::onWorkerProgress(int value)
{
    ui->progressBar->setValue(value);
}

void MainWindow::onWorkerLog(const QString &message)
{
    appendLogLine(message);
}

void MainWindow::onWorkerFinished(bool success)
{
    // The form is unlocked before the modal message box, so the form is usable as soon as the box
    // is closed.
    setProcessing(false);
    if (success) {
        QMessageBox::information(this, tr("完成"), tr("便携应用创建成功！"), QMessageBox::Ok);
    } else {
        QMessageBox::warning(this, tr("创建失败"), tr("便携应用创建失败，请查看日志了解详情。"),
                             QMessageBox::Ok);
    }
}

void MainWindow::on_resetButton_clicked()
{
    const auto answer =
        QMessageBox::question(this, tr("重置确认"), tr("确定要重置所有设置吗？\n此操作无法撤销。"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    ui->folderLineEdit->clear();
    ui->outputLineEdit->clear();
    ui->iconLineEdit->clear();
    ui->mainExeComboBox->clear();
    clearLog();
    ui->progressBar->setValue(0);

    {
        // clear() removes every stored key, not only the ones this window writes. The option boxes
        // and check marks on screen keep their values, and the next saveSettings writes the
        // current form back.
        QSettings settings = openSettings();
        settings.clear();
        settings.sync();
    }

    QMessageBox::information(this, tr("重置成功"), tr("所有设置已恢复为默认值。"), QMessageBox::Ok);
}

// --- Settings ----------------------------------------------------------------

void MainWindow::loadSettings()
{
    // Combo indexes and check states are stored as plain ints and bools; the paths are stored as
    // given.
    QSettings settings = openSettings();
    ui->folderLineEdit->setText(Settings::folderPath.read(settings).toString());
    ui->outputLineEdit->setText(Settings::outputPath.read(settings).toString());
    ui->iconLineEdit->setText(Settings::iconPath.read(settings).toString());

    const QString folder = ui->folderLineEdit->text();
    // When the folder exists, the list is rebuilt from it. The stored program is selected only if
    // it is listed there.
    if (!folder.isEmpty() && QDir(folder).exists()) {
        populateMainExeList(folder);
        const QString lastExe = Settings::lastExe.read(settings).toString();
        if (!lastExe.isEmpty()) {
            selectExactEntry(ui->mainExeComboBox, lastExe);
        }
    } else {
        const QString lastExe = Settings::lastExe.read(settings).toString();
        // Without a usable folder, the stored program is shown alone, and only if it is a name the
        // job would accept.
        if (quillon::isValidMainProgramName(lastExe)) {
            ui->mainExeComboBox->addItem(lastExe);
            ui->mainExeComboBox->setCurrentIndex(ui->mainExeComboBox->count() - 1);
        }
    }

    ui->cmbCompression->setCurrentIndex(Settings::compressionLevel.read(settings).toInt());
    ui->cmbMethod->setCurrentIndex(Settings::compressionMethod.read(settings).toInt());
    ui->cmbDictSize->setCurrentIndex(Settings::dictionarySize.read(settings).toInt());

    ui->chkCleanup->setChecked(Settings::cleanupEnabled.read(settings).toBool());
    ui->chkEncrypt->setChecked(Settings::encryptContent.read(settings).toBool());
    ui->chkAdmin->setChecked(Settings::adminRequired.read(settings).toBool());
    ui->chkTemp->setChecked(Settings::tempExtraction.read(settings).toBool());
}

void MainWindow::saveSettings()
{
    QSettings settings = openSettings();
    // Boxes are stored by index, not by value, so changing the order of a table changes what a
    // stored index means.
    Settings::folderPath.write(settings, ui->folderLineEdit->text());
    Settings::outputPath.write(settings, ui->outputLineEdit->text());
    Settings::iconPath.write(settings, ui->iconLineEdit->text());
    Settings::lastExe.write(settings, ui->mainExeComboBox->currentText());
    Settings::compressionLevel.write(settings, ui->cmbCompression->currentIndex());
    Settings::compressionMethod.write(settings, ui->cmbMethod->currentIndex());
    Settings::dictionarySize.write(settings, ui->cmbDictSize->currentIndex());
    Settings::cleanupEnabled.write(settings, ui->chkCleanup->isChecked());
    Settings::encryptContent.write(settings, ui->chkEncrypt->isChecked());
    Settings::adminRequired.write(settings, ui->chkAdmin->isChecked());
    Settings::tempExtraction.write(settings, ui->chkTemp->isChecked());
}
