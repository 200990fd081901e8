// Differential test of the resource layer: the Win32 layer (cross-built,
// under Wine) and the portable layer (native) answer the same queries about
// the same files, and read each other's version writes the same way.
#include "iconfixtures.h"
#include "pebuilder.h"
#include "resedit.h"
#include "runoptions.h"
#include "versioninfo.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace {

// One file's answers: query key ("group", "image 3", ...) -> value.
using Answers = QMap<QString, QString>;

// Splits a probe's output into one answer map per file. A line starting "file " opens a new map,
// each later line adds a key and value to the newest map, and "end" stops parsing. Lines before
// the first "file " line are skipped. `error` is written only when "end" is missing; otherwise it
// is left as it was.
QList<Answers> parseReport(const QByteArray &output, QString *error)
{
    QList<Answers> reports;
    bool ended = false;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (line == QLatin1String("end")) {
            ended = true;
            break;
        }
        if (line.startsWith(QLatin1String("file "))) {
            reports.append(Answers());
            continue;
        }
        if (reports.isEmpty()) {
            continue; // noise before the first block
        }
        QString key = line.section(QLatin1Char(' '), 0, 0);
        QString value = line.section(QLatin1Char(' '), 1);
        // Image answers take the first two words as their key, so "image 3 ok 32x32" becomes key
        // "image 3" with value "ok 32x32", one key per image ID. Any other line such as "large ok
        // 32x32 pixels=1" gives key "large".
        if (key == QLatin1String("image")) {
            key = line.section(QLatin1Char(' '), 0, 1);
            value = line.section(QLatin1Char(' '), 2);
        }
        reports.last().insert(key, value);
    }
    if (!ended) {
        *error = QStringLiteral("the probe's report has no end:\n") + QString::fromUtf8(output);
    }
    return reports;
}

bool writeBytes(const QString &path, const std::vector<std::uint8_t> &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
}

// Writes one path per line with a final newline, the list format both probes read.
bool writeList(const QString &path, const QStringList &files)
{
    QFile list(path);
    return list.open(QIODevice::WriteOnly) &&
           list.write(files.join(QLatin1Char('\n')).toUtf8() + '\n') > 0;
}

// Two hex strings of colour bytes that differ by at most 2 in every byte.
bool closeColours(const QString &a, const QString &b)
{
    // Worked example: "ff8000" against "fe8202" differs by 1, 2 and 2 and passes; "ff" against
    // "fc" differs by 3 and fails. Strings of different decoded length never match.
    const QByteArray x = QByteArray::fromHex(a.toLatin1());
    const QByteArray y = QByteArray::fromHex(b.toLatin1());
    if (x.size() != y.size()) {
        return false;
    }
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (std::abs(int(quint8(x[i])) - int(quint8(y[i]))) > 2) {
            return false;
        }
    }
    return true;
}

// A small executable made in code: icons 1 (32x32) and 2 (16x16) and the
// group 1 that names them, in that order in the tree.
std::vector<std::uint8_t> iconExecutable(testpe::Layout &layout)
{
    // The pixels form a gradient, red = 8x and green = 8y, so the two sizes differ in content; at
    // x = 31 red is 248, still inside a byte.
    const testicon::PixelFn pixel = [](int x, int y) {
        return testicon::Pixel{std::uint8_t(x * 8), std::uint8_t(y * 8), 0x80, 0xff, false};
    };
    const testicon::Bytes big = testicon::dib(32, 32, 32, pixel);
    const testicon::Bytes small = testicon::dib(16, 16, 32, pixel);
    // Each group entry carries its image's byte size and, last, the icon ID it refers to: 1 for
    // the 32x32 image and 2 for the 16x16 one.
    const testicon::Bytes group =
        testicon::group({{32, 32, 0, 0, 32, std::uint32_t(big.size()), 1},
                         {16, 16, 0, 0, 32, std::uint32_t(small.size()), 2}});
    using testpe::id;
    // Type 3 holds icon images and type 14 icon groups. build also fills `layout` with the offsets
    // of the tree's directories and data entries, which damages() edits.
    return testpe::build(
        {{id(3), id(1), 0x409, big}, {id(3), id(2), 0x409, small}, {id(14), id(1), 0x409, group}},
        true, &layout);
}

std::uint32_t get32(const std::vector<std::uint8_t> &b, std::uint64_t at)
{
    // Reads a little-endian 32-bit value; `at` must leave four bytes in range.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Damage to the resource tree of iconExecutable(). The loader checks the
// tree it walks but hands out a data entry's pointer and size as stored.
struct Damage
{
    const char *file;
    // Edits a copy of the sound file's bytes in place, using the offsets from the Layout filled
    // when that file was built.
    std::function<void(std::vector<std::uint8_t> &, const testpe::Layout &)> apply;
    // Setting this flag puts the file on the list of files the Win32 probe makes no shell icon
    // calls on.
    bool wineShellFaults = false; // Wine 8's ExtractIconExW takes a page fault on it
};

const std::vector<Damage> &damages()
{
    using testpe::put16;
    using testpe::put32;
    // Built once and kept for the process. initTestCase applies each entry to its own copy, so
    // damages never combine. A data entry holds the data RVA at offset 0 and the size at offset 4,
    // so the first three rows send icon 1's RVA far past the image or make its size claim 16 MiB
    // (16 << 20 = 16777216 bytes).
    static const std::vector<Damage> list = {
        {"damaged-icon-rva-7ffffff0.exe",
         [](auto &b, auto &l) { put32(b, l.dataEntries[0], 0x7ffffff0u); }},
        {"damaged-icon-rva-00100000.exe",
         [](auto &b, auto &l) { put32(b, l.dataEntries[0], 0x00100000u); }},
        {"damaged-icon-size-16m.exe",
         [](auto &b, auto &l) { put32(b, l.dataEntries[0] + 4, 16u << 20); }},
        // Icon 1's language entry names its own directory, whose first fields
        // (characteristics, time stamp), taken for a data entry, state 16 MiB.
        {"damaged-language-loop.exe",
         [](auto &b, auto &l) {
             const std::uint64_t dir = l.languageDirs[0];
             // The first entry follows the 16-byte directory header. Its offset field gets the
             // subdirectory bit and the directory's own offset within the resource section, so
             // walking it loops back to itself.
             put32(b, dir + 16 + 4, 0x80000000u | std::uint32_t(dir - l.rsrcOffset));
             put32(b, dir, l.rsrcRva);
             put32(b, dir + 4, 16u << 20);
         }},
        // The icon group type's entry names the root directory.
        {"damaged-root-loop.exe",
         [](auto &b, auto &l) { put32(b, l.rsrcOffset + 24 + 4, 0x80000000u); }},
        {"damaged-root-count.exe",
         [](auto &b, auto &l) {
             // The root-loop row above writes offset 28, the offset field of the second 8-byte
             // root entry. That entry is the icon group type, since 3 sorts before 14, and it now
             // gets the subdirectory bit with offset 0, which is the root. Here, bytes 12 and 14
             // of the root are its named and ID entry counts; 0xffff each claims 131070 entries,
             // far beyond the section.
             put16(b, l.rsrcOffset + 12, 0xffff);
             put16(b, l.rsrcOffset + 14, 0xffff);
         },
         true},
        // The icon type's name directory claims 65535 IDs.
        {"damaged-icon-names-count.exe",
         [](auto &b, auto &l) {
             // The first root entry is the icon type. Masking the subdirectory bit off its offset
             // gives its name directory, whose ID count at byte 14 is then set.
             const std::uint32_t names = get32(b, l.rsrcOffset + 16 + 4) & 0x7fffffffu;
             put16(b, l.rsrcOffset + names + 14, 0xffff);
         }},
    };
    return list;
}

// Where the two layers may answer differently, and why. Anything not listed
// here must agree. The resource copy (group, images, ICO) agrees byte for
// byte on every file whose resource tree is sound.
QString knownDifference(const QString &key, const Answers &portable, const Answers &win32)
{
    // Returns the reason the two answers for `key` may differ, or an empty string when they must
    // match. The checks run in order and the first match wins; several also look at other keys of
    // the same file.
    const QString p = portable.value(key);
    const QString w = win32.value(key);
    if (key == QLatin1String("large-pixels")) {
        return QStringLiteral("GDI draws the icon through its mask onto the opaque-white "
                              "bitmap, so the bitmap holds composited colours; the portable "
                              "layer hands over the chosen image's own pixels and alpha "
                              "(large-seen compares what a viewer sees)");
    }
    // Only when the colours are near. A larger gap falls through to the size check below and, if
    // that fails too, counts as unexplained.
    if (key == QLatin1String("large-seen") && closeColours(p, w)) {
        return QStringLiteral("blending rounds differently by one or two steps");
    }
    if (key == QLatin1String("large-seen") &&
        portable.value(QStringLiteral("large")) != win32.value(QStringLiteral("large"))) {
        return QStringLiteral("the pictures differ in size (see large)");
    }
    if (key == QLatin1String("large") && p.startsWith(QLatin1String("ok ")) &&
        w == QLatin1String("ok 32x32 pixels=1")) {
        return QStringLiteral("the shell scales the large icon to the system's 32x32; the "
                              "portable layer keeps the image nearest 32x32 at its own size");
    }
    if (key == QLatin1String("large") && p.startsWith(QLatin1String("no-icon-info")) &&
        w == QLatin1String("ok 32x32 pixels=1")) {
        return QStringLiteral("Wine gives a monochrome icon a colour bitmap; Windows gives "
                              "none, as the portable layer reports");
    }
    // A damaged resource tree (the damaged-*.exe rows).
    const bool refusedTree =
        portable.value(QStringLiteral("loaded")) == QLatin1String("0") &&
        win32.value(QStringLiteral("loaded")) == QLatin1String("1") &&
        win32.value(QStringLiteral("ico"), QStringLiteral("none")) == QLatin1String("none");
    // A damaged tree shows as portable loaded 0 while the Win32 layer loaded the file but made no
    // ICO; an absent "ico" key counts as "none".
    if (refusedTree && (key == QLatin1String("loaded") || key == QLatin1String("group") ||
                        key == QLatin1String("entries") || key == QLatin1String("ico") ||
                        key.startsWith(QLatin1String("image ")))) {
        return QStringLiteral("our PE reader refuses a file whose resource tree is damaged "
                              "anywhere; the loader maps it and only the damaged resources are "
                              "missing; neither layer makes an icon of it");
    }
    if (refusedTree && key == QLatin1String("icons") && p == QLatin1String("0 first=0") &&
        w.endsWith(QLatin1String(" first=0"))) {
        return QStringLiteral("Wine's shell counts the icon groups of a damaged tree but draws "
                              "none of them: no usable icon either way");
    }
    // Holds when some Win32 answer is exactly "missing"; together with refusedTree, this marks the
    // rows whose data entry claims too many bytes.
    const bool shellIgnoresSize = refusedTree && win32.values().contains(QStringLiteral("missing"));
    if (shellIgnoresSize &&
        ((key == QLatin1String("icons") && p == QLatin1String("0 first=0") &&
          w.endsWith(QLatin1String(" first=1"))) ||
         (key == QLatin1String("large") && p.startsWith(QLatin1String("no-icon ")) &&
          w.startsWith(QLatin1String("ok "))))) {
        return QStringLiteral("an icon's data entry states more bytes than the file holds; "
                              "Wine's shell reads only what the icon's own header needs and draws "
                              "it, where both layers refuse the entry");
    }
    // A file neither layer could read: the portable layer did not load it, and the Win32 shell
    // counted -1 icons.
    const bool unreadable = portable.value(QStringLiteral("loaded")) == QLatin1String("0") &&
                            win32.value(QStringLiteral("icons")) == QLatin1String("-1 first=0");
    if (unreadable && key == QLatin1String("icons") && p == QLatin1String("0 first=0")) {
        return QStringLiteral("Wine's ExtractIconExW counts -1 (UINT_MAX) for a file it cannot "
                              "read; both mean no usable icon");
    }
    if (unreadable && key == QLatin1String("large") && p.startsWith(QLatin1String("no-icon ")) &&
        w.startsWith(QLatin1String("no-icon-info "))) {
        return QStringLiteral("Wine's ExtractIconExW reports one icon for a file it cannot "
                              "read; both end without a picture");
    }
    return {};
}

// Gives one "key value" line per answer, in the map's key order, for failure messages.
QString describe(const Answers &answers)
{
    QStringList lines;
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        lines << it.key() + QLatin1Char(' ') + it.value();
    }
    return lines.join(QLatin1Char('\n'));
}

// Compares two answer sets; returns the differences nobody explained.
QStringList unexplained(const Answers &portable, const Answers &win32)
{
    // Takes the union of both key sets, so a key that one probe reports and the other omits counts
    // as a difference, shown as "<absent>".
    QStringList keys = portable.keys() + win32.keys();
    keys.removeDuplicates();
    QStringList problems;
    for (const QString &key : keys) {
        const QString p = portable.value(key, QStringLiteral("<absent>"));
        const QString w = win32.value(key, QStringLiteral("<absent>"));
        if (p != w && knownDifference(key, portable, win32).isEmpty()) {
            problems << QStringLiteral("%1: portable \"%2\", win32 \"%3\"").arg(key, p, w);
        }
    }
    return problems;
}

} // namespace

class TestWin32Differential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAgree_data();
    void readsAgree();
    void damagedTreesGiveNoIcon_data();
    void damagedTreesGiveNoIcon();
    void versionWritesAgree_data();
    void versionWritesAgree();
    void runModeReadsAgree_data();
    void runModeReadsAgree();

private:
    // Runs both probes on the same files (host paths).
    bool readBoth(const QStringList &files, QList<Answers> &portable, QList<Answers> &win32,
                  QString *error);
    QString toWindows(const QString &hostPath);
    QString writeWithPortable(const QString &target, const QString &resource);
    QString writeWithWin32(const QString &target, const QString &resource);

    QTemporaryDir m_work;
    QString m_rootOnZ; // "Z:\\"
    QStringList m_corpus;
    QStringList m_noShell; // files the shell's icon calls are not made on
    QStringList m_damaged; // files with a damaged resource tree
    QList<Answers> m_portable;
    QList<Answers> m_win32;
};

// The prefix maps drive Z: to the host's root (checked once with winepath).
QString TestWin32Differential::toWindows(const QString &hostPath)
{
    // Example: "/tmp/w/a.exe" becomes "Z:\" plus "tmp\w\a.exe". This relies on m_rootOnZ from
    // initTestCase and on the absolute path's leading separator, which mid(1) drops.
    return m_rootOnZ + QFileInfo(hostPath)
                           .absoluteFilePath()
                           .replace(QLatin1Char('/'), QLatin1Char('\\'))
                           .mid(1);
}

bool TestWin32Differential::readBoth(const QStringList &files, QList<Answers> &portable,
                                     QList<Answers> &win32, QString *error)
{
    const QString hostList = m_work.filePath(QStringLiteral("host-list.txt"));
    const QString windowsList = m_work.filePath(QStringLiteral("windows-list.txt"));
    QStringList hostFiles;
    QStringList windowsFiles;
    for (const QString &file : files) {
        // A leading "?" marks a file from m_noShell in both lists, so each probe receives the same
        // marks in the same order.
        const QString prefix = m_noShell.contains(file) ? QStringLiteral("?") : QString();
        hostFiles << prefix + file;
        windowsFiles << prefix + toWindows(file);
    }
    if (!writeList(hostList, hostFiles) || !writeList(windowsList, windowsFiles)) {
        *error = QStringLiteral("cannot write the file lists");
        return false;
    }

    QProcess native;
    // The portable probe runs natively on host paths; a timeout, a crash or a non-zero exit fails
    // the whole read, with its standard error as the message.
    native.start(QStringLiteral(QUILLON_PORTABLE_PROBE), {QStringLiteral("read"), hostList});
    if (!native.waitForFinished(120000) || native.exitCode() != 0) {
        *error = QStringLiteral("the portable probe failed: ") +
                 QString::fromUtf8(native.readAllStandardError());
        return false;
    }
    // parseReport may set `error` here. The Win32 run still goes ahead, and the check at the end
    // catches a failure from either probe.
    portable = parseReport(native.readAllStandardOutput(), error);

    // The Win32 probe runs under Wine and is given the Windows form of the list, whose lines are
    // already Windows paths. Only the last 1500 bytes of its output go into the message.
    const winetest::RunResult run =
        winetest::run(QStringLiteral(QUILLON_WIN32_PROBE),
                      {QStringLiteral("read"), toWindows(windowsList)}, m_work.path(), 120000);
    if (!run.finished || run.exitCode != 0) {
        *error =
            QStringLiteral("the Win32 probe failed under Wine (finished %1, exit code %2); its "
                           "output ends: %3")
                .arg(run.finished)
                .arg(run.exitCode)
                .arg(QString::fromUtf8(run.output.right(1500)));
        return false;
    }
    win32 = parseReport(run.output, error);
    // Each layer must give one report per file, in the files' order, because callers index the
    // reports by the file's position.
    if (error->isEmpty() && (portable.size() != files.size() || win32.size() != files.size())) {
        *error = QStringLiteral("reports for %1 files, expected %2 (portable) and %3 (win32)")
                     .arg(files.size())
                     .arg(portable.size())
                     .arg(win32.size());
    }
    return error->isEmpty();
}

void TestWin32Differential::initTestCase()
{
    QVERIFY(m_work.isValid());
    QString error;
    QVERIFY2(winetest::ensurePrefix(&error), qPrintable(error));
    // Checked once here, so toWindows can build Windows paths by plain string work instead of one
    // winepath call per file.
    m_rootOnZ = winetest::windowsPath(QStringLiteral("/"));
    QCOMPARE(m_rootOnZ, QStringLiteral("Z:\\"));

    // Our own fixtures, files that are no executable, our module, Wine's programs.
    const QDir fixtures(QStringLiteral(QUILLON_WIN32_FIXTURES));
    // At least 8 fixture executables are expected below; fewer means they were not built.
    for (const QString &name : fixtures.entryList({QStringLiteral("*.exe")}, QDir::Files)) {
        m_corpus << fixtures.filePath(name);
    }
    QVERIFY2(m_corpus.size() >= 8, "the corpus fixtures were not built");

    QFile multi(fixtures.filePath(QStringLiteral("multi.exe")));
    QVERIFY(multi.open(QIODevice::ReadOnly));
    const QByteArray multiBytes = multi.readAll();
    // Three inputs that are no valid executable: plain text, an empty file, and multi.exe cut off
    // after 1024 bytes.
    const QList<QPair<QString, QByteArray>> odd = {
        {QStringLiteral("text.exe"), QByteArray("this is not an executable\n")},
        {QStringLiteral("empty.exe"), QByteArray()},
        {QStringLiteral("truncated.exe"), multiBytes.left(1024)},
    };
    for (const auto &file : odd) {
        QFile out(m_work.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
        m_corpus << out.fileName();
    }
    // Wine 8's ExtractIconExW takes a page fault on this one; Windows does not.
    m_noShell << m_work.filePath(QStringLiteral("truncated.exe"));

    // The same small executable sound and with damaged resource trees.
    testpe::Layout layout;
    // `layout` records where the tree's parts lie in `sound`, and each damage is applied to a
    // fresh copy of those bytes.
    const std::vector<std::uint8_t> sound = iconExecutable(layout);
    QVERIFY(writeBytes(m_work.filePath(QStringLiteral("built.exe")), sound));
    m_corpus << m_work.filePath(QStringLiteral("built.exe"));
    for (const Damage &damage : damages()) {
        std::vector<std::uint8_t> bytes = sound;
        damage.apply(bytes, layout);
        const QString path = m_work.filePath(QString::fromLatin1(damage.file));
        QVERIFY(writeBytes(path, bytes));
        m_corpus << path;
        m_damaged << path;
        if (damage.wineShellFaults) {
            m_noShell << path;
        }
    }
    // missing.exe is never written, so both layers are asked about a path that does not exist.
    m_corpus << m_work.filePath(QStringLiteral("missing.exe"));

    const QString module = QStringLiteral(QUILLON_SFX_MODULE);
    if (!module.isEmpty() && QFileInfo::exists(module)) {
        m_corpus << module;
    }
    const QDir winePrograms(QStringLiteral(QUILLON_WINE_PROGRAMS));
    // The Wine programs are listed by name so that the row order stays the same between runs.
    for (const QString &name : winePrograms.entryList(QDir::Files, QDir::Name)) {
        // WINEDLLOVERRIDES disables these two, and Wine's loader then refuses
        // them even as data files.
        if (name != QLatin1String("mscoree.dll") && name != QLatin1String("mshtml.dll")) {
            m_corpus << winePrograms.filePath(name);
        }
    }

    // Both probes read the whole corpus once, here. readsAgree and damagedTreesGiveNoIcon only
    // index into the stored reports, whose positions match m_corpus.
    QVERIFY2(readBoth(m_corpus, m_portable, m_win32, &error), qPrintable(error));
}

void TestWin32Differential::readsAgree_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < m_corpus.size(); ++i) {
        // Rows are named by file name alone, and each carries its file's position in m_corpus.
        QTest::newRow(qPrintable(QFileInfo(m_corpus.at(i)).fileName())) << i;
    }
}

void TestWin32Differential::readsAgree()
{
    QFETCH(int, index);
    const QStringList problems = unexplained(m_portable.at(index), m_win32.at(index));
    QVERIFY2(problems.isEmpty(),
             qPrintable(problems.join(QLatin1Char('\n')) + QStringLiteral("\n--- win32:\n") +
                        describe(m_win32.at(index))));
}

void TestWin32Differential::damagedTreesGiveNoIcon_data()
{
    QTest::addColumn<int>("index");
    for (const QString &file : std::as_const(m_damaged)) {
        // indexOf finds the damaged file's position in m_corpus, which is also its position in
        // both report lists.
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << int(m_corpus.indexOf(file));
    }
}

// Our PE reader refuses a damaged tree as a whole; the Win32 layer refuses
// the damaged resource. Neither makes an icon from it.
void TestWin32Differential::damagedTreesGiveNoIcon()
{
    QFETCH(int, index);
    const Answers &portable = m_portable.at(index);
    const Answers &win32 = m_win32.at(index);
    // The portable layer must refuse the whole file; the Win32 layer may load it but must produce
    // no ICO.
    QCOMPARE(portable.value(QStringLiteral("loaded")), QStringLiteral("0"));
    QCOMPARE(portable.value(QStringLiteral("group")), QStringLiteral("none"));
    QVERIFY2(win32.value(QStringLiteral("ico"), QStringLiteral("none")) == QLatin1String("none"),
             qPrintable(describe(win32)));
}

QString TestWin32Differential::writeWithPortable(const QString &target, const QString &resource)
{
    QProcess native;
    native.start(QStringLiteral(QUILLON_PORTABLE_PROBE),
                 {QStringLiteral("write"), target, resource});
    native.waitForFinished(60000);
    // Only the standard output is kept, trimmed; an unfinished or failed run shows up as a
    // mismatch with the expected text.
    return QString::fromUtf8(native.readAllStandardOutput()).trimmed();
}

QString TestWin32Differential::writeWithWin32(const QString &target, const QString &resource)
{
    const winetest::RunResult run = winetest::run(
        QStringLiteral(QUILLON_WIN32_PROBE),
        {QStringLiteral("write"), toWindows(target), toWindows(resource)}, m_work.path(), 60000);
    // Wine may print other lines, so the first line starting "write " is taken as the probe's
    // answer.
    for (const QByteArray &line : run.output.split('\n')) {
        if (line.startsWith("write ")) {
            return QString::fromUtf8(line).trimmed();
        }
    }
    // With no answer line, the exit code and the last 500 bytes of output become the returned
    // text, so the failed comparison shows them.
    return QStringLiteral("no result (exit code %1): %2")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.output.right(500)));
}

void TestWin32Differential::versionWritesAgree_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("portableWrite");
    QTest::addColumn<QString>("win32Write");

    const QDir fixtures(QStringLiteral(QUILLON_WIN32_FIXTURES));
    // Each step shows as result/error code. For a write that works, both layers are expected to
    // give this same text.
    const QString ok = QStringLiteral("write begin=1/0 update=1/0 commit=1/0");
    QTest::newRow("several groups") << fixtures.filePath(QStringLiteral("multi.exe")) << ok << ok;
    QTest::newRow("PE32, named groups")
        << fixtures.filePath(QStringLiteral("named32.exe")) << ok << ok;
    QTest::newRow("no version resource")
        << fixtures.filePath(QStringLiteral("mono.exe")) << ok << ok;
    QTest::newRow("version in another language")
        << fixtures.filePath(QStringLiteral("german.exe")) << ok << ok;
    const QString module = QStringLiteral(QUILLON_SFX_MODULE);
    if (!module.isEmpty() && QFileInfo::exists(module)) {
        QTest::newRow("our module") << module << ok << ok;
    }
    const QString notepad = QStringLiteral(QUILLON_WINE_PROGRAMS "/notepad.exe");
    if (QFileInfo::exists(notepad)) {
        QTest::newRow("a Wine program") << notepad << ok << ok;
    }
    // Wine's BeginUpdateResourceW fails without setting an error code; the
    // portable layer answers what Windows does (file not found, bad format).
    QTest::newRow("missing file") << QString()
                                  << QStringLiteral("write begin=0/2 update=0/0 commit=0/0")
                                  << QStringLiteral("write begin=0/0 update=0/0 commit=0/0");
    QTest::newRow("not an executable") << m_work.filePath(QStringLiteral("text.exe"))
                                       << QStringLiteral("write begin=0/193 update=0/0 commit=0/0")
                                       << QStringLiteral("write begin=0/0 update=0/0 commit=0/0");
}

// Each layer writes the same version resource into its own copy; then both
// layers read both copies. All four readings must agree, and the icons must
// be what they were before the write.
void TestWin32Differential::versionWritesAgree()
{
    QFETCH(QString, source);
    QFETCH(QString, portableWrite);
    QFETCH(QString, win32Write);

    // One folder per row keeps the copies of different rows apart; the row's data tag is its name.
    const QString dir = m_work.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    const QString resource = dir + QStringLiteral("/version.bin");
    QFile bytes(resource);
    QVERIFY(bytes.open(QIODevice::WriteOnly));
    // Both writers get the same version resource bytes, from this one file.
    bytes.write(quillon::buildVersionInfo(QStringLiteral("app.exe")));
    bytes.close();

    const QString portableCopy = dir + QStringLiteral("/by-portable.exe");
    const QString win32Copy = dir + QStringLiteral("/by-win32.exe");
    // An empty source (the missing file row) makes no copies, so both writers target paths that do
    // not exist.
    if (!source.isEmpty()) {
        QVERIFY(QFile::copy(source, portableCopy));
        QVERIFY(QFile::copy(source, win32Copy));
    }

    // The Win32 write runs first; each layer writes only its own copy.
    QCOMPARE(writeWithWin32(win32Copy, resource), win32Write);
    QCOMPARE(writeWithPortable(portableCopy, resource), portableWrite);
    // If the portable layer could not even begin, there is no written copy to read, so the row
    // ends once both outcomes match.
    if (!portableWrite.startsWith(QLatin1String("write begin=1"))) {
        return;
    }

    QList<Answers> portable;
    QList<Answers> win32;
    QString error;
    // Report 0 is the untouched source, report 1 the portable copy and report 2 the Win32 copy.
    QVERIFY2(readBoth({source, portableCopy, win32Copy}, portable, win32, &error),
             qPrintable(error));
    for (int i = 1; i <= 2; ++i) {
        const QStringList problems = unexplained(portable.at(i), win32.at(i));
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("copy written by the %1 layer:\n")
                                                    .arg(i == 1 ? "portable" : "win32") +
                                                problems.join(QLatin1Char('\n'))));
    }
    // Each layer reads the two writers' results the same way.
    QCOMPARE(portable.at(1), portable.at(2));
    QCOMPARE(win32.at(1), win32.at(2));
    // The version write leaves the icons alone.
    for (const char *key : {"group", "ico", "icons"}) {
        // For the icon keys, each layer reads the copy it wrote and compares it with the source.
        QCOMPARE(win32.at(2).value(QLatin1String(key)), win32.at(0).value(QLatin1String(key)));
        QCOMPARE(portable.at(1).value(QLatin1String(key)),
                 portable.at(0).value(QLatin1String(key)));
    }
    // The Win32 layer's reading of its own copy must show the description that buildVersionInfo
    // wrote.
    QCOMPARE(win32.at(2).value(QStringLiteral("version-description")),
             QStringLiteral("29 Morvane Portable Application"));
}

void TestWin32Differential::runModeReadsAgree_data()
{
    QTest::addColumn<QString>("level"); // "" : the module's own (asInvoker)
    QTest::addColumn<bool>("console");
    QTest::addColumn<bool>("options"); // a run options record written
    QTest::newRow("as built") << "" << false << false;
    QTest::newRow("requireAdministrator") << "requireAdministrator" << false << false;
    QTest::newRow("highestAvailable, console") << "highestAvailable" << true << false;
    QTest::newRow("run options") << "" << false << true;
}

// The work copy's manifest, subsystem and run options as the job writes them
// (portable layer here), read back by both layers alike.
void TestWin32Differential::runModeReadsAgree()
{
    QFETCH(QString, level);
    QFETCH(bool, console);
    QFETCH(bool, options);
    const QString module = QStringLiteral(QUILLON_SFX_MODULE);
    if (module.isEmpty() || !QFileInfo::exists(module)) {
        QSKIP("no module in this build");
    }
    const QString copy =
        m_work.filePath(QStringLiteral("runmode-%1.exe").arg(QTest::currentDataTag()));
    // QFile::copy does not overwrite, so a copy left by an earlier run is removed first. The owner
    // read and write permissions let the copy be rewritten even if the module file is read-only.
    QFile::remove(copy);
    QVERIFY(QFile::copy(module, copy));
    QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (!level.isEmpty()) {
        QVERIFY(quillon::writeExecutionLevel(copy, level));
    }
    if (console) {
        QVERIFY(quillon::writeConsoleSubsystem(copy));
    }
    quillon::RunOptions record;
    // The record is built in every row, because its encoding is also the expected rcdata below; it
    // is written into the copy only when `options` is set.
    record.flags = quillon::RunFlagKeepExtracted;
    if (options) {
        QVERIFY(quillon::writeRunOptions(copy, quillon::encodeRunOptions(record)));
    }

    QList<Answers> portable;
    QList<Answers> win32;
    QString error;
    QVERIFY2(readBoth({copy}, portable, win32, &error), qPrintable(error));
    const QStringList problems = unexplained(portable.first(), win32.first());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // Manifest and rcdata must agree exactly between the two layers, beyond the known differences
    // that unexplained accepts.
    for (const char *key : {"manifest", "rcdata"}) {
        QCOMPARE(win32.first().value(QLatin1String(key)),
                 portable.first().value(QLatin1String(key)));
    }
    // The manifest answer is hex. Decoded, it must name the requested level, or asInvoker when
    // none was written, and it must declare longPathAware.
    const QString manifest = QString::fromUtf8(
        QByteArray::fromHex(win32.first().value(QStringLiteral("manifest")).toLatin1()));
    QVERIFY2(manifest.contains(QStringLiteral("level=\"%1\"")
                                   .arg(level.isEmpty() ? QStringLiteral("asInvoker") : level)),
             qPrintable(manifest));
    QVERIFY(manifest.contains(QStringLiteral("longPathAware")));
    const std::vector<std::uint8_t> bytes = quillon::encodeRunOptions(record);
    // Without a written record the resource must be absent ("none"); with one, the answer must be
    // the record's bytes in hex.
    QCOMPARE(win32.first().value(QStringLiteral("rcdata")),
             options ? QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                                      qsizetype(bytes.size()))
                                               .toHex())
                     : QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(TestWin32Differential)
#include "tst_win32differential.moc"
