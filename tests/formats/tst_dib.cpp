// Icon DIBs decoded to top-down B, G, R, A pixels: every bit depth the icon
// format holds, the mask and 32-bit alpha, and headers that claim more than
// the data holds or a kind of bitmap an icon cannot be, which must end in
// false.
#include "ico.h"

#include <QtTest>

#include <vector>

using namespace quillon;

namespace {

// QByteArray::fromHex skips the spaces that group the test data, so "00000000 10203000" gives
// eight bytes.
std::vector<std::uint8_t> fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Writes `value` little-endian into `size` bytes from `at`, keeping only its low bytes. For
// example, put(b, 12, 2, 1) sets b[12] = 1 and b[13] = 0. The vector must already reach at + size.
void put(std::vector<std::uint8_t> &b, std::size_t at, int size, std::uint32_t value)
{
    for (int i = 0; i < size; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 2x2 icon DIB: header (stored height 4: colour bitmap and mask), then
// the palette, the colour masks, the rows bottom-up and the mask.
std::vector<std::uint8_t> dib(int headerSize, int bitCount, int compression, int colorsUsed,
                              const char *palette, const char *colourMasks, const char *colour,
                              const char *mask)
{
    // The header starts as headerSize zero bytes, so a 124-byte header is zero past the fields set
    // below. Palette, masks and rows are appended straight after it.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(headerSize), 0);
    // Offsets follow the BITMAPINFOHEADER layout: size at 0, width at 4, height at 8, planes at
    // 12, bit count at 14, compression at 16 and colours used at 32.
    put(b, 0, 4, std::uint32_t(headerSize));
    put(b, 4, 4, 2);
    // A stored height of 4 gives a 2-row image, because the colour rows and the mask rows are both
    // counted.
    put(b, 8, 4, 4);
    put(b, 12, 2, 1);
    put(b, 14, 2, std::uint32_t(bitCount));
    put(b, 16, 4, std::uint32_t(compression));
    put(b, 32, 4, std::uint32_t(colorsUsed));
    // An empty part adds no bytes, so an omitted palette, colour mask or mask makes the data
    // shorter rather than zero-filled.
    for (const char *part : {palette, colourMasks, colour, mask}) {
        const std::vector<std::uint8_t> bytes = fromHex(part);
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    return b;
}

// The 1-bit image of the first row of decodes(): 64 bytes.
std::vector<std::uint8_t> oneBitDib()
{
    // The layout is 40 header bytes plus 8 bytes each of palette, colour rows and mask rows. That
    // makes the 64 bytes that refuses() checks, damages and cuts.
    return dib(40, 1, 0, 0, "00000000 10203000", "", "80000000 40000000", "00000000 80000000");
}

} // namespace

class TestDib : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
};

void TestDib::decodes_data()
{
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("colorsUsed");
    QTest::addColumn<QByteArray>("palette");
    QTest::addColumn<QByteArray>("colourMasks");
    QTest::addColumn<QByteArray>("colour");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("pixels"); // top row first

    // Rows are stored bottom-up, each padded to 4 bytes; a set mask bit is a
    // transparent pixel.
    QTest::newRow("1 bit, masked pixel")
        << 40 << 1 << 0 << 0 << QByteArray("00000000 10203000") << QByteArray()
        << QByteArray("80000000 40000000") << QByteArray("00000000 80000000")
        << QByteArray("00000000 102030ff 102030ff 000000ff");
    // With colorsUsed 3, only three palette entries are present. A 4-bit index of 3 or more falls
    // past them and must decode as opaque black instead of reading beyond the palette.
    QTest::newRow("4 bit, 3 colours, an index past them is black")
        << 40 << 4 << 0 << 3 << QByteArray("00000000 10203000 a0b0c000") << QByteArray()
        << QByteArray("21000000 15000000") << QByteArray("00000000 00000000")
        << QByteArray("102030ff 000000ff a0b0c0ff 102030ff");
    // Each 8-bit row holds two index bytes padded to four, and colorsUsed 2 limits the palette to
    // two entries.
    QTest::newRow("8 bit, 2 colours")
        << 40 << 8 << 0 << 2 << QByteArray("01020300 04050600") << QByteArray()
        << QByteArray("01000000 00010000") << QByteArray("00000000 40000000")
        << QByteArray("010203ff 04050600 040506ff 010203ff");
    // With compression 0, a 16-bit pixel is two bytes, so a row of two pixels fills exactly four
    // bytes with no padding.
    QTest::newRow("16 bit, 5 bits a channel")
        << 40 << 16 << 0 << 0 << QByteArray() << QByteArray() << QByteArray("ff7f1f00 007ce003")
        << QByteArray("00000000 00000000") << QByteArray("0000ffff 00ff00ff ffffffff ff0000ff");
    // Each 24-bit row is 6 pixel bytes plus 2 padding bytes to reach a multiple of 4, hence the
    // "0000" after every second pixel.
    QTest::newRow("24 bit") << 40 << 24 << 0 << 0 << QByteArray() << QByteArray()
                            << QByteArray("112233 445566 0000 778899 aabbcc 0000")
                            << QByteArray("00000000 80000000")
                            << QByteArray("77889900 aabbccff 112233ff 445566ff");
    // These are the same pixels behind a 124-byte header. The decoder must find the palette and
    // rows by the header size field rather than assume 40.
    QTest::newRow("24 bit, 124-byte header")
        << 124 << 24 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("112233 445566 0000 778899 aabbcc 0000") << QByteArray("00000000 80000000")
        << QByteArray("77889900 aabbccff 112233ff 445566ff");
    // When any pixel has a nonzero alpha, the 32-bit alpha is used as stored and the set mask bits
    // change nothing.
    QTest::newRow("32 bit with alpha: the mask is ignored")
        << 40 << 32 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("11223380 44556600 778899ff aabbcc01") << QByteArray("00000000 c0000000")
        << QByteArray("778899ff aabbcc01 11223380 44556600");
    // With every alpha 0, the alpha is replaced: a clear mask bit gives an opaque pixel and a set
    // bit a transparent one.
    QTest::newRow("32 bit, alpha all 0: the mask decides")
        << 40 << 32 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("11223300 44556600 77889900 aabbcc00") << QByteArray("00000000 40000000")
        << QByteArray("778899ff aabbcc00 112233ff 445566ff");
    // At 32 bits the mask rows may be left out entirely, unlike "no mask below 32 bits" in
    // refuses_data.
    QTest::newRow("32 bit, alpha all 0, no mask: opaque")
        << 40 << 32 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("11223300 44556600 77889900 aabbcc00") << QByteArray()
        << QByteArray("778899ff aabbccff 112233ff 445566ff");
    // Compression 3 places three 4-byte colour masks after the header. The pixels must be read
    // after those 12 bytes, giving the same result as the plain 32-bit row.
    QTest::newRow("32 bit bit fields: pixels after the colour masks")
        << 40 << 32 << 3 << 0 << QByteArray() << QByteArray("0000ff00 00ff0000 ff000000")
        << QByteArray("11223380 44556600 778899ff aabbcc01") << QByteArray("00000000 00000000")
        << QByteArray("778899ff aabbcc01 11223380 44556600");
}

void TestDib::decodes()
{
    QFETCH(int, headerSize);
    QFETCH(int, bitCount);
    QFETCH(int, compression);
    QFETCH(int, colorsUsed);
    QFETCH(QByteArray, palette);
    QFETCH(QByteArray, colourMasks);
    QFETCH(QByteArray, colour);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, pixels);
    const std::vector<std::uint8_t> data =
        dib(headerSize, bitCount, compression, colorsUsed, palette.constData(),
            colourMasks.constData(), colour.constData(), mask.constData());
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    // Besides succeeding, the decoder must report width 2 and height 2, half the stored height of
    // 4.
    QVERIFY(ico::decodeDib(data.data(), data.size(), width, height, bgra));
    QCOMPARE(width, 2u);
    QCOMPARE(height, 2u);
    const QByteArray got(reinterpret_cast<const char *>(bgra.data()), qsizetype(bgra.size()));
    // Comparing hex forms makes a failure print readable bytes, and the round trip through fromHex
    // drops the spaces of the expected column.
    QCOMPARE(got.toHex(), QByteArray::fromHex(pixels).toHex());
}

void TestDib::refuses_data()
{
    // Each row damages the 1-bit image: a field (offset, size, value), or the
    // data cut to `cutTo` bytes.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("cutTo");
    QTest::addColumn<bool>("decodes");
    // With at and cutTo both -1, the 64 bytes stay intact and must decode. This shows every other
    // row fails only because of its single change.
    QTest::newRow("sound") << -1 << 0 << 0u << -1 << true;
    QTest::newRow("empty") << -1 << 0 << 0u << 0 << false;
    // 30 bytes do not even hold the 40-byte header.
    QTest::newRow("header cut short") << -1 << 0 << 0u << 30 << false;
    QTest::newRow("header size below 40") << 0 << 4 << 12u << -1 << false;
    QTest::newRow("header size past the data") << 0 << 4 << 1000u << -1 << false;
    // 0xffffffff is the largest header size the 32-bit field holds; it must be refused like any
    // size beyond the data.
    QTest::newRow("header size of 4 GiB") << 0 << 4 << 0xffffffffu << -1 << false;
    QTest::newRow("width 0") << 4 << 4 << 0u << -1 << false;
    // 0xfffffffe is -2 read as a signed 32-bit width.
    QTest::newRow("negative width") << 4 << 4 << 0xfffffffeu << -1 << false;
    // A width of 100 needs colour and mask rows far longer than the 8 bytes each that are present.
    QTest::newRow("width past the data") << 4 << 4 << 100u << -1 << false;
    QTest::newRow("height 0") << 8 << 4 << 0u << -1 << false;
    // 0xfffffffc is -4, a top-down bitmap, which an icon DIB cannot be.
    QTest::newRow("negative (top-down) height") << 8 << 4 << 0xfffffffcu << -1 << false;
    // The stored height must be even, since it counts the colour rows and the mask rows alike.
    QTest::newRow("odd stored height") << 8 << 4 << 3u << -1 << false;
    // 0x7ffffffe is positive and even, so only the row count measured against the data can refuse
    // it.
    QTest::newRow("height of 2^31 - 2") << 8 << 4 << 0x7ffffffeu << -1 << false;
    // decodes() accepts bit counts 1, 4, 8, 16, 24 and 32; 0, 2 and 64 must fail.
    QTest::newRow("0 bits per pixel") << 14 << 2 << 0u << -1 << false;
    QTest::newRow("2 bits per pixel") << 14 << 2 << 2u << -1 << false;
    QTest::newRow("64 bits per pixel") << 14 << 2 << 64u << -1 << false;
    // Compression 1 is run-length, 3 is bit fields (accepted only at 32 bits in decodes()) and 5
    // is an embedded PNG; none fits a 1-bit icon DIB.
    QTest::newRow("run-length compression") << 16 << 4 << 1u << -1 << false;
    QTest::newRow("bit fields on 1 bit") << 16 << 4 << 3u << -1 << false;
    QTest::newRow("PNG compression") << 16 << 4 << 5u << -1 << false;
    // A 1-bit image can index only two colours, so colorsUsed 3 claims more than it can address.
    QTest::newRow("3 colours for 1 bit") << 32 << 4 << 3u << -1 << false;
    QTest::newRow("4 billion colours") << 32 << 4 << 0xffffffffu << -1 << false;
    // The cut points are traced on the 64-byte layout. 44 lands inside the palette (bytes 40 to
    // 48), 52 inside the colour rows (48 to 56), 56 right after them and 60 halfway through the
    // mask.
    QTest::newRow("palette cut short") << -1 << 0 << 0u << 44 << false;
    QTest::newRow("colour bitmap cut short") << -1 << 0 << 0u << 52 << false;
    // Cutting at 56 keeps the whole colour bitmap; below 32 bits the mask rows are still required.
    QTest::newRow("no mask below 32 bits") << -1 << 0 << 0u << 56 << false;
    QTest::newRow("mask cut short") << -1 << 0 << 0u << 60 << false;
}

void TestDib::refuses()
{
    QFETCH(int, at);
    QFETCH(int, size);
    QFETCH(quint32, value);
    QFETCH(int, cutTo);
    QFETCH(bool, decodes);
    std::vector<std::uint8_t> data = oneBitDib();
    // This guards the layout that the offsets and cut points of refuses_data assume.
    QCOMPARE(data.size(), std::size_t{64});
    if (at >= 0)
        put(data, static_cast<std::size_t>(at), size, value);
    if (cutTo >= 0)
        data.resize(static_cast<std::size_t>(cutTo));
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    QCOMPARE(ico::decodeDib(data.data(), data.size(), width, height, bgra), decodes);
}

QTEST_APPLESS_MAIN(TestDib)
#include "tst_dib.moc"
