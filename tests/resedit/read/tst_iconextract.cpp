// Worker::extractIconFromExe on executables built in code: the resource
// copy, the ways into the redraw, and the redraw itself.
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "iconfixtures.h"
#include "pebuilder.h"
#include "worker.h"

using quillon::pe::kRtGroupIcon;
using quillon::pe::kRtIcon;
using quillon::pe::kRtVersion;
using testicon::Bytes;
using testicon::Pixel;
using testpe::id;
using testpe::name;
using testpe::Res;

namespace {

// Tests Worker::extractIconFromExe on executables assembled from resource lists in a temporary
// directory. Each test builds resources, writes them with Fixtures and runs extract, which returns
// the ICO bytes and every logMessage line. compareLines then checks the lines against constants
// like these. resourceCopy checks the ICO rebuilt from a group byte for byte, and
// onlyTheFirstGroup checks which group is taken. waysIntoTheRedraw lists inputs that make the copy
// fail and what happens next, and redraw checks the 256-pixel-wide image that replaces a failed
// copy. fallbackLine is logged each time the copy gives nothing and the redraw is tried.
const QString fallbackLine = QStringLiteral("EXE 中没有可用的图标资源，改用重绘方式");
const QString noIconLine = QStringLiteral("警告：无法从EXE提取图标");
const QString noInfoLine = QStringLiteral("错误：无法获取图标信息");
// Stands for "成功提取图标，大小: N 字节" with N the size of the result.
const QString redrawnLine = QStringLiteral("<redrawn>");

// Reads four bytes little-endian at at; the caller keeps at+3 inside b.
quint32 le32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}

quint16 le16(const QByteArray &b, int at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// A group icon resource, language 0x409, under the given name or number.
Res groupRes(quillon::pe::ResId groupName, const Bytes &bytes)
{
    return {id(kRtGroupIcon), std::move(groupName), 0x409, bytes};
}

// An icon image resource; group entries find it through imageId.
Res iconRes(std::uint16_t imageId, const Bytes &bytes)
{
    return {id(kRtIcon), id(imageId), 0x409, bytes};
}

// 32x32, 32-bit: a red square in the middle, transparent border by alpha.
Pixel alphaSquare(int x, int y)
{
    // Columns and rows 8 to 23 make the 16x16 centre; everything outside has alpha 0 and the mask
    // flag, so the redrawn corner must come out transparent.
    const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
    return inside ? Pixel{0, 0, 0xff, 0xff, false} : Pixel{0, 0, 0, 0, true};
}

// 32x32, 32-bit, every alpha byte 0 and every mask bit set: blue.
Pixel zeroAlphaBlue(int, int)
{
    // Every alpha is 0, so a redraw that trusted alpha would make the whole icon invisible; the
    // matching row expects it opaque.
    return {0xff, 0, 0, 0, true};
}

// 24-bit: green, the left half masked out.
Pixel halfMaskedGreen(int x, int)
{
    return {0, 0xff, 0, 0, x < 16};
}

Pixel solid(int, int)
{
    // The redraw row expects QColor(0xc0, 0x80, 0x40) from these fields, so the first field ends
    // up as the colour's last component.
    return {0x40, 0x80, 0xc0, 0xff, false};
}

// One row of waysIntoTheRedraw: its name, a builder of its resources and the log lines it must
// produce.
struct Fixture
{
    const char *name;
    std::function<std::vector<Res>()> resources; // empty function: not an executable
    QStringList lines;
};

// Owns a temporary directory that is removed with the object, so the paths returned by write and
// exe stay valid only while it lives.
class Fixtures
{
public:
    Fixtures() { dir.setAutoRemove(true); }
    QString write(const QString &fileName, const Bytes &bytes)
    {
        const QString path = dir.filePath(fileName);
        QFile file(path);
        // An empty path is returned when the file cannot be created; extracting from it then fails
        // the line comparison.
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(qbytes(bytes));
        return path;
    }
    QString exe(const std::vector<Res> &resources, bool pe32plus = true)
    {
        // The counter gives each executable its own name, app1.exe, app2.exe and so on, so several
        // built in one test do not overwrite each other.
        return write(QStringLiteral("app%1.exe").arg(++counter),
                     testpe::build(resources, pe32plus));
    }
    QTemporaryDir dir;
    int counter = 0;
};

struct Run
{
    QByteArray result;
    QStringList lines;
};

Run extract(const QString &path)
{
    // A fresh Worker, with the spy attached before the call, captures exactly this call's lines
    // and no earlier ones.
    Worker worker;
    QSignalSpy log(&worker, &Worker::logMessage);
    Run run;
    run.result = worker.extractIconFromExe(path);
    for (const QList<QVariant> &args : log)
        run.lines << args.at(0).toString();
    return run;
}

// Checks the lines, with the redraw line's size taken from the result.
void compareLines(const Run &run, QStringList expected)
{
    // The success line carries the result size, which depends on the redraw output, so it is
    // filled in here from run.result.
    for (QString &line : expected) {
        if (line == redrawnLine)
            line = QStringLiteral("成功提取图标，大小: %1 字节").arg(run.result.size());
    }
    QCOMPARE(run.lines, expected);
}

} // namespace

class TestIconExtract : public QObject
{
    Q_OBJECT

private slots:
    void resourceCopy_data();
    void resourceCopy();
    void onlyTheFirstGroup();
    void waysIntoTheRedraw_data();
    void waysIntoTheRedraw();
    void redraw_data();
    void redraw();

private:
    // Points at the static table in waysIntoTheRedraw_data; the rows carry only an index into it,
    // and the table being static keeps the pointer valid in the test function.
    const std::vector<Fixture> *m_cases = nullptr;
};

void TestIconExtract::resourceCopy_data()
{
    // Every copy check runs once with each header kind.
    QTest::addColumn<bool>("pe32plus");
    QTest::newRow("PE32+") << true;
    QTest::newRow("PE32") << false;
}

void TestIconExtract::resourceCopy()
{
    QFETCH(bool, pe32plus);
    const Bytes small = testicon::blob(744, 1);
    const Bytes mid = testicon::blob(296, 2);
    const Bytes large = testicon::blob(1128, 3);
    // Stated sizes are wrong on purpose; reserved bytes are set.
    const Bytes group = testicon::group(
        {{16, 16, 0, 7, 32, 999, 11}, {32, 32, 16, 0, 4, 1, 12}, {0, 0, 0, 0xff, 32, 0, 13}});
    Fixtures fx;
    // The resources are stored in the order 13, 11, 12, but the ICO must follow the group's order:
    // small, mid, large.
    const QString path =
        fx.exe({iconRes(13, large), iconRes(11, small), iconRes(12, mid), groupRes(id(1), group)},
               pe32plus);
    const Run run = extract(path);
    // 2222 = 6-byte header + 3 * 16-byte entries (54) + 744 + 296 + 1128.
    compareLines(run, {QStringLiteral("从 EXE 资源中提取到 3 个尺寸的图标，共 2222 字节")});

    const QByteArray &ico = run.result;
    QCOMPARE(ico.size(), 2222);
    QCOMPARE(le16(ico, 0), quint16(0));
    QCOMPARE(le16(ico, 2), quint16(1));
    QCOMPARE(le16(ico, 4), quint16(3));
    const quint32 sizes[] = {744, 296, 1128};
    // The images are packed right after the directory: 54, 54 + 744 = 798, 798 + 296 = 1094.
    const quint32 offsets[] = {54, 798, 1094};
    // A stored width of 0 passes through unchanged; ICO reads it as 256.
    const quint8 widths[] = {16, 32, 0};
    const quint8 colours[] = {0, 16, 0};
    const quint16 bits[] = {32, 4, 32};
    const Bytes *images[] = {&small, &mid, &large};
    for (int i = 0; i < 3; ++i) {
        const int at = 6 + 16 * i;
        QCOMPARE(quint8(ico[at]), widths[i]);
        QCOMPARE(quint8(ico[at + 1]), widths[i]);
        QCOMPARE(quint8(ico[at + 2]), colours[i]);
        // The group's reserved values 7 and 0xff are written as 0, and the sizes below come from
        // the image resources, not from the stated 999 and 1.
        QCOMPARE(quint8(ico[at + 3]), quint8(0));
        QCOMPARE(le16(ico, at + 4), quint16(1));
        QCOMPARE(le16(ico, at + 6), bits[i]);
        QCOMPARE(le32(ico, at + 8), sizes[i]);
        QCOMPARE(le32(ico, at + 12), offsets[i]);
        QCOMPARE(ico.mid(int(offsets[i]), int(sizes[i])), qbytes(*images[i]));
    }

    Worker worker;
    // The rebuilt ICO must also pass the validator's own rules.
    QVERIFY(worker.validateIcoData(ico));
}

void TestIconExtract::onlyTheFirstGroup()
{
    Fixtures fx;
    const Bytes a = testicon::blob(100, 1);
    const Bytes b = testicon::blob(200, 2);
    const Bytes c = testicon::blob(300, 3);
    auto one = [](std::uint16_t imageId) {
        return testicon::group({{32, 32, 0, 0, 32, 0, imageId}});
    };

    // Numbered groups: the lowest number wins, whatever the stored order.
    Run run = extract(
        fx.exe({iconRes(1, a), iconRes(2, b), groupRes(id(9), one(1)), groupRes(id(3), one(2))}));
    // A one-entry ICO around image 2 (200 bytes): group 3 won over group 9 although it was stored
    // second.
    QCOMPARE(run.result.size(), 6 + 16 + 200);
    QCOMPARE(run.result.mid(22), qbytes(b));
    QCOMPARE(run.lines.size(), 1);

    // A named group comes before every numbered one.
    run = extract(fx.exe({iconRes(1, a), iconRes(2, b), iconRes(3, c), groupRes(id(3), one(2)),
                          groupRes(name("ZED"), one(3)), groupRes(id(1), one(1))}));
    // Image 3 shows that the named group "ZED" was chosen before groups 1 and 3.
    QCOMPARE(run.result.mid(22), qbytes(c));

    // The first group fails: no other group is tried.
    run = extract(fx.exe({iconRes(1, a), groupRes(id(1), one(7)), groupRes(id(2), one(1))}));
    // value(0) yields an empty string when nothing was logged, so a missing line fails the
    // comparison instead of reading out of range.
    QCOMPARE(run.lines.value(0), fallbackLine);
}

void TestIconExtract::waysIntoTheRedraw_data()
{
    const Bytes image = testicon::dib(32, 32, 32, solid);
    // Static so that m_cases, set at the end, still points at live data when waysIntoTheRedraw
    // runs.
    static const std::vector<Fixture> cases = {
        {"second image missing",
         [image] {
             // The first image is present, so after the copy fails on image 2 the redraw succeeds
             // from it.
             return std::vector<Res>{iconRes(1, image),
                                     groupRes(id(1), testicon::group({{32, 32, 0, 0, 32, 0, 1},
                                                                      {16, 16, 0, 0, 32, 0, 2}}))};
         },
         {fallbackLine, redrawnLine}},
        {"image of zero bytes",
         [image] {
             return std::vector<Res>{iconRes(1, {}),
                                     groupRes(id(1), testicon::group({{32, 32, 0, 0, 32, 0, 1}}))};
         },
         {fallbackLine, noIconLine}},
        {"33 entries",
         [image] {
             // 33 present images, each listed once, still lead to the fallback and a successful
             // redraw.
             std::vector<Res> res;
             std::vector<testicon::GroupEntry> entries;
             for (std::uint16_t i = 1; i <= 33; ++i) {
                 res.push_back(iconRes(i, image));
                 entries.push_back({32, 32, 0, 0, 32, 0, i});
             }
             res.push_back(groupRes(id(1), testicon::group(entries)));
             return res;
         },
         {fallbackLine, redrawnLine}},
        {"count 0",
         [image] {
             return std::vector<Res>{
                 iconRes(1, image),
                 groupRes(id(1), testicon::group({{32, 32, 0, 0, 32, 0, 1}}, 0))};
         },
         {fallbackLine, noIconLine}},
        {"group shorter than its count",
         [image] {
             Bytes g = testicon::group({{32, 32, 0, 0, 32, 0, 1}, {32, 32, 0, 0, 32, 0, 1}});
             // Dropping the last byte leaves the second entry incomplete while the header still
             // counts two.
             g.pop_back();
             return std::vector<Res>{iconRes(1, image), groupRes(id(1), g)};
         },
         {fallbackLine, noIconLine}},
        {"group of 5 bytes",
         [] {
             // Five bytes are shorter than the 6-byte group header.
             return std::vector<Res>{groupRes(id(1), Bytes{0, 0, 1, 0, 1})};
         },
         {fallbackLine, noIconLine}},
        {"no icon group",
         [] {
             return std::vector<Res>{{id(kRtVersion), id(1), 0, Bytes(64, 1)}};
         },
         {fallbackLine, noIconLine}},
        {"monochrome icon",
         [] {
             // With image 2 missing the copy fails, and the redraw of the monochrome image 1 ends
             // with the info error instead of the no-icon line.
             return std::vector<Res>{iconRes(1, testicon::monoDib(32, 32)),
                                     groupRes(id(1), testicon::group({{32, 32, 2, 0, 1, 0, 1},
                                                                      {16, 16, 0, 0, 32, 0, 2}}))};
         },
         {fallbackLine, noInfoLine}},
        {"not an executable", {}, {noIconLine}},
    };
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
    m_cases = &cases;
}

void TestIconExtract::waysIntoTheRedraw()
{
    QFETCH(int, index);
    const Fixture &c = (*m_cases)[std::size_t(index)];
    Fixtures fx;
    // An empty std::function tests false; that row gets a 5-byte file starting with MZ, and only
    // the no-icon line is logged for it, with no fallback line.
    const QString path = c.resources ? fx.exe(c.resources())
                                     : fx.write("readme.exe", Bytes{'M', 'Z', 'n', 'o', 't'});
    const Run run = extract(path);
    compareLines(run, c.lines);
    // Bytes come back exactly when the row expects the redraw's success line.
    QCOMPARE(run.result.isEmpty(), !c.lines.contains(redrawnLine));
}

void TestIconExtract::redraw_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QPoint>("probe");       // a pixel of the source, in source coordinates
    QTest::addColumn<QColor>("probeColour"); // what it must become
    QTest::addColumn<bool>("transparentCorner");

    QTest::newRow("32-bit with alpha") << qbytes(testicon::dib(32, 32, 32, alphaSquare)) << 32 << 32
                                       << QPoint(16, 16) << QColor(0xff, 0, 0, 0xff) << true;
    QTest::newRow("all alpha 0 becomes opaque")
        << qbytes(testicon::dib(32, 32, 32, zeroAlphaBlue)) << 32 << 32 << QPoint(0, 0)
        << QColor(0, 0, 0xff, 0xff) << false;
    QTest::newRow("24-bit with mask") << qbytes(testicon::dib(32, 32, 24, halfMaskedGreen)) << 32
                                      << 32 << QPoint(24, 16) << QColor(0, 0xff, 0, 0xff) << true;
    QTest::newRow("PNG image") << qbytes(testicon::png(32, 32, qRgba(0x10, 0x20, 0x30, 0xff))) << 32
                               << 32 << QPoint(5, 5) << QColor(0x10, 0x20, 0x30, 0xff) << false;
    // 64x32 must come out 256x128: the width is scaled to 256 and the height by the same factor.
    QTest::newRow("wide image keeps its aspect")
        << qbytes(testicon::dib(64, 32, 32, solid)) << 64 << 32 << QPoint(40, 20)
        << QColor(0xc0, 0x80, 0x40, 0xff) << false;
}

void TestIconExtract::redraw()
{
    QFETCH(QByteArray, image);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QPoint, probe);
    QFETCH(QColor, probeColour);
    QFETCH(bool, transparentCorner);

    // The copy fails on the missing second image, so the redraw runs.
    Fixtures fx;
    const Bytes bytes(image.begin(), image.end());
    // Width and height are stored as single bytes; the second entry names the missing image 2,
    // which forces the redraw.
    const QString path = fx.exe(
        {iconRes(1, bytes), groupRes(id(1), testicon::group({{std::uint8_t(width),
                                                              std::uint8_t(height), 0, 0, 32, 0, 1},
                                                             {0, 0, 0, 0, 32, 0, 2}}))});
    const Run run = extract(path);
    compareLines(run, {fallbackLine, redrawnLine});

    Worker worker;
    // A separate worker and spy, so log.at(0) is the validator's line and not one from the
    // extraction.
    QSignalSpy log(&worker, &Worker::logMessage);
    QVERIFY(worker.validateIcoData(run.result));
    QCOMPARE(le16(run.result, 4), quint16(1));
    // For the wide row, 256 * 32 / 64 = 128, giving "256x128".
    const QString expectedSize =
        width == height ? "256x256" : QString("256x%1").arg(256 * height / width);
    QCOMPARE(log.at(0).at(0).toString(),
             QStringLiteral("图标验证通过 - 共 1 个尺寸: %1").arg(expectedSize));

    const QImage decoded =
        QImage::fromData(run.result, "ICO").convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.width(), 256);
    QCOMPARE(decoded.height(), 256 * height / width);
    const double scale = 256.0 / width;
    const QColor got =
        decoded.pixelColor(int((probe.x() + 0.5) * scale), int((probe.y() + 0.5) * scale));
    QCOMPARE(got, probeColour);
    QCOMPARE(qAlpha(decoded.pixel(0, 0)) == 0, transparentCorner);
    // Without a transparent corner every pixel must be fully opaque, the all-alpha-0 row included.
    if (!transparentCorner) {
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x)
                QCOMPARE(qAlpha(decoded.pixel(x, y)), 0xff);
    }
}

QTEST_GUILESS_MAIN(TestIconExtract)
#include "tst_iconextract.moc"
