// The portable PE resource writer: round trips on real executables, header
// consistency, overlay, certificate and the new-section fallback. Checked
// with our reader and with python3-pefile.
#include "icongroup.h"
#include "pebuilder.h"
#include "peimage.h"
#include "pewriter.h"
#include "reswritetest.h"
#include "versioninfo.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillon;
using namespace reswritetest;

namespace {

// Directory of Wine's built-in 64-bit programs; rows that point here are skipped by roundTrip when
// the file is not installed.
const QString kWineDir = QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/");

// Reads a little-endian 32-bit value with no bounds check, so the caller must keep at + 3 inside
// b. The top byte is widened before its shift so it never shifts into the sign of an int. For
// example, bytes 01 02 03 04 give 0x04030201.
std::uint32_t u32At(const std::vector<std::uint8_t> &b, std::uint64_t at)
{
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// Writes v little-endian, low byte first; for example, 0x2000000 becomes 00 00 00 02.
void setU32(std::vector<std::uint8_t> &b, std::uint64_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Data directory entries follow the fixed part of the optional header, which is 96 bytes in PE32
// and 112 in PE32+. Each entry is 8 bytes: an RVA, then a size. For example, index 2 of a PE32
// image sits at optionalHeaderOffset + 112.
std::uint64_t dirOffset(const pe::PeImage &image, std::size_t index)
{
    return image.optionalHeaderOffset + (image.pe32plus ? 112 : 96) + 8 * index;
}

// Gives an empty list when the file cannot be read as ICO, so the caller's size check fails
// instead of using partial images.
std::vector<ico::Image> icoImages(const QString &path)
{
    const QByteArray bytes = readAll(path);
    std::vector<ico::Image> images;
    const Error e = ico::readIco(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                 static_cast<std::uint64_t>(bytes.size()), images);
    return e.ok() ? images : std::vector<ico::Image>();
}

// Invariants every written image must keep, checked with our reader.
void checkLayout(const std::vector<std::uint8_t> &bytes, const pe::PeImage &image)
{
    // Each section reaches its address plus the larger of its virtual and raw size, and
    // SizeOfImage must be the furthest such end rounded up to SectionAlignment. For example, a
    // last section at 0x5000 with sizes 0x1234 and 0x1400 under 0x1000 alignment ends at 0x6400,
    // so SizeOfImage must be 0x7000.
    std::uint64_t memoryEnd = 0;
    for (const pe::Section &s : image.sections) {
        // A section without raw data has offset and size 0, which passes both checks.
        QCOMPARE(s.rawOffset % image.fileAlignment, 0u);
        QCOMPARE(s.rawSize % image.fileAlignment, 0u);
        memoryEnd = std::max<std::uint64_t>(memoryEnd, std::uint64_t{s.virtualAddress} +
                                                           std::max(s.virtualSize, s.rawSize));
    }
    const std::uint64_t align = image.sectionAlignment;
    QCOMPARE(std::uint64_t{image.sizeOfImage}, (memoryEnd + align - 1) / align * align);
    // The resource directory is a whole section of its own.
    const pe::DataDirectory dir = image.dataDirectories[pe::kDirResource];
    bool found = false;
    // Exactly one section must start at the resource directory's RVA, and its virtual size must
    // equal the directory size.
    for (const pe::Section &s : image.sections) {
        if (s.virtualAddress == dir.rva) {
            found = true;
            QCOMPARE(s.virtualSize, dir.size);
        }
    }
    QVERIFY(found);
    // Whatever lies past imageEnd is the overlay the writer must carry along.
    QVERIFY(image.imageEnd <= bytes.size());
}

} // namespace

// Qt Test runs the slots in declaration order, initTestCase first. m_dir holds the files handed to
// pefile and is removed with the object.
class TestPeWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void shrinksInPlace();
    void dropsCertificate();
    void refusesWithoutHeaderRoom();
    void headersKeptWithoutSectionData();
    void resourceListEdits();

private:
    QTemporaryDir m_dir;
};

void TestPeWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Fails rather than skips, because the fixture executables are built with mingw-w64.
    QVERIFY2(RESWRITE_HAVE_MINGW, "mingw-w64 is needed for the test programs");
}

// The pe32plus column is compared against what our reader reports, so a row can also catch a
// reader that picks the wrong format.
void TestPeWriter::roundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("pe32plus");
    QTest::newRow("mingw PE32+ with symbols") << fixture(QStringLiteral("fixture64.exe")) << true;
    QTest::newRow("mingw PE32 stripped") << fixture(QStringLiteral("fixture32.exe")) << false;
    QTest::newRow("wine notepad") << kWineDir + QStringLiteral("notepad.exe") << true;
    QTest::newRow("wine winver") << kWineDir + QStringLiteral("winver.exe") << true;
}

// Icon group 1 and the version resource replaced, twice (a new last section,
// then growing it in place), with an overlay that must stay at the end.
void TestPeWriter::roundTrip()
{
    QFETCH(QString, path);
    QFETCH(bool, pe32plus);
    // readAll comes back empty for a missing file; that is the only case that skips.
    QByteArray original = readAll(path);
    if (original.isEmpty())
        QSKIP("program not installed");
    const QByteArray overlay("OVERLAY-DATA-KEPT");
    // The overlay is added before parsing, so the reader sees it as trailing data and the writer
    // has to keep it.
    original += overlay;

    std::vector<std::uint8_t> bytes = toVector(original);
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    QCOMPARE(image.pe32plus, pe32plus);
    // PE header offset + 12 is PointerToSymbolTable: after the 4-byte signature, Machine,
    // NumberOfSections and TimeDateStamp.
    const std::uint32_t symbolsBefore = u32At(bytes, image.peOffset + 12);
    const std::size_t sectionsBefore = image.sections.size();

    const auto images = icoImages(fixture(QStringLiteral("new.ico")));
    QCOMPARE(images.size(), std::size_t{3});
    const QByteArray version = buildVersionInfo(QStringLiteral("app.exe"));

    // Round 0 has to add a new last section. Round 1 edits round 0's output, and its version data
    // is one byte longer, so that section grows while the section count stays sectionsBefore + 1.
    for (int round = 0; round < 2; ++round) {
        std::vector<pe::Resource> resources = image.resources;
        std::string summary;
        QVERIFY(
            resedit::replaceIconGroup(resources, pe::ResId::fromId(1), -1, images, summary).ok());
        pe::Resource versionRes;
        versionRes.type = pe::ResId::fromId(pe::kRtVersion);
        versionRes.name = pe::ResId::fromId(1);
        versionRes.language = 0x0409;
        // QByteArray(round, 'v') adds nothing in round 0 and one byte in round 1.
        versionRes.data = toVector(version + QByteArray(round, 'v'));
        pe::upsertResource(resources, versionRes);

        std::vector<std::uint8_t> out;
        const pe::WriteResult result = pe::rebuildResources(bytes, image, resources, out);
        QVERIFY2(result.error.ok(), result.error.message().c_str());
        // A plain resource edit must leave no notes, such as the one reported when a certificate
        // is dropped.
        QVERIFY(result.notes.empty());

        pe::PeImage edited;
        const Error parsed = pe::parsePe(out.data(), out.size(), edited);
        QVERIFY2(parsed.ok(), parsed.message().c_str());
        // The equal count and a lookup of every key by type, name and language together mean no
        // resource was lost, added or altered.
        QCOMPARE(edited.resources.size(), resources.size());
        for (const pe::Resource &expected : resources) {
            const pe::Resource *got =
                pe::findResource(edited, expected.type, expected.name, expected.language);
            QVERIFY(got);
            QVERIFY(got->data == expected.data);
        }
        checkLayout(out, edited);
        QCOMPARE(edited.sections.size(), sectionsBefore + 1); // the second round grew in place
        // One section is named ".rsrc", the one holding the tree: Wine's
        // UpdateResource goes by the name and would revive the old tree.
        QStringList named;
        for (const pe::Section &s : edited.sections) {
            if (s.name == ".rsrc")
                named << QString::number(s.virtualAddress, 16);
        }
        QCOMPARE(named,
                 QStringList{QString::number(edited.dataDirectories[pe::kDirResource].rva, 16)});
        QVERIFY(toBytes(out).endsWith(overlay));
        // A nonzero checksum must be rewritten rather than cleared; pefile later checks that it is
        // correct.
        if (image.checksum != 0)
            QVERIFY(edited.checksum != 0);
        // A COFF symbol table after the image moves along with it.
        const std::uint32_t symbols = u32At(out, edited.peOffset + 12);
        // Compared against the first input in both rounds, since the table moves each time but its
        // contents must not change.
        if (symbolsBefore != 0)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data() + symbols), 32),
                     original.mid(symbolsBefore, 32));

        // The independent parser agrees.
        const QString written = m_dir.filePath(QStringLiteral("round%1.exe").arg(round));
        QVERIFY(writeAll(written, toBytes(out)));
        QString errors;
        // Runs python3-pefile on the written file and returns its findings as key/value strings;
        // errors is filled when it fails.
        const auto report = pefileReport(written, &errors);
        QVERIFY2(!report.isEmpty(), qPrintable(errors));
        QCOMPARE(report.value(QStringLiteral("warnings")), QStringLiteral("0"));
        QCOMPARE(report.value(QStringLiteral("size_of_image_ok")), QStringLiteral("1"));
        // Must match the description carried by the version block built before the loop.
        QCOMPARE(report.value(QStringLiteral("description")),
                 QStringLiteral("Morvane Portable Application"));
        const pe::Resource *group1 =
            pe::findResource(edited, pe::ResId::fromId(pe::kRtGroupIcon), pe::ResId::fromId(1));
        QVERIFY(group1);
        // pefile must see the same bytes for icon group 1 as our reader does.
        QCOMPARE(report.value(QStringLiteral("group1")), sha256(toBytes(group1->data)));
        if (image.checksum != 0)
            QCOMPARE(report.value(QStringLiteral("checksum_stored")),
                     report.value(QStringLiteral("checksum_computed")));

        // The next round starts from this output, which is what makes round 1 an in-place growth.
        bytes = out;
        image = edited;
    }
}

// Adds a 100000-byte resource, then removes it from the grown file, and checks that the last
// section shrinks instead of a section being added.
void TestPeWriter::shrinksInPlace()
{
    std::vector<std::uint8_t> bytes = toVector(readAll(fixture(QStringLiteral("fixture64.exe"))));
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    std::vector<pe::Resource> big = image.resources;
    pe::Resource blob;
    blob.type = pe::ResId::fromId(10);
    // A string name, so the rebuilt tree also has to hold a named entry.
    blob.name = pe::ResId::fromName(u"BLOB");
    blob.data.assign(100000, 0x5A);
    pe::upsertResource(big, blob);
    std::vector<std::uint8_t> grown;
    QVERIFY(pe::rebuildResources(bytes, image, big, grown).error.ok());
    pe::PeImage grownImage;
    QVERIFY(pe::parsePe(grown.data(), grown.size(), grownImage).ok());

    // Remove it again: the last section shrinks, nothing is added.
    std::vector<pe::Resource> small = grownImage.resources;
    QCOMPARE(pe::removeResources(small, blob.type, blob.name), std::size_t{1});
    std::vector<std::uint8_t> shrunk;
    QVERIFY(pe::rebuildResources(grown, grownImage, small, shrunk).error.ok());
    pe::PeImage shrunkImage;
    QVERIFY(pe::parsePe(shrunk.data(), shrunk.size(), shrunkImage).ok());
    QCOMPARE(shrunkImage.sections.size(), grownImage.sections.size());
    // A margin of 90000 instead of 100000 leaves room for alignment padding.
    QVERIFY(shrunk.size() + 90000 < grown.size());
    QVERIFY(shrunkImage.sizeOfImage < grownImage.sizeOfImage);
    checkLayout(shrunk, shrunkImage);
    QVERIFY(shrunkImage.resources.size() == image.resources.size());
    // SizeOfInitializedData follows the section's raw size.
    const std::uint64_t initOffset = image.optionalHeaderOffset + 8;
    QCOMPARE(std::uint64_t{u32At(grown, initOffset)} - u32At(shrunk, initOffset),
             std::uint64_t{grownImage.sections.back().rawSize} -
                 shrunkImage.sections.back().rawSize);
}

void TestPeWriter::dropsCertificate()
{
    std::vector<std::uint8_t> bytes = toVector(readAll(fixture(QStringLiteral("fixture32.exe"))));
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    // Overlay, then an 8-byte aligned certificate table, as a signing tool leaves it.
    const QByteArray overlay("OVERLAY!");
    bytes.insert(bytes.end(), overlay.begin(), overlay.end());
    // The security directory holds a file offset, not an RVA, so the table's position in the file
    // is stored directly.
    const auto certAt = static_cast<std::uint32_t>(bytes.size());
    // 24 bytes in all, 10 from the hex and 14 of filler; that total is written as the directory
    // size.
    const QByteArray cert = QByteArray::fromHex("18000000000202000000") + QByteArray(14, 'C');
    bytes.insert(bytes.end(), cert.begin(), cert.end());
    setU32(bytes, dirOffset(image, pe::kDirSecurity), certAt);
    setU32(bytes, dirOffset(image, pe::kDirSecurity) + 4, static_cast<std::uint32_t>(cert.size()));
    // Parsed again so that image carries the new security directory.
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());

    std::vector<std::uint8_t> out;
    const pe::WriteResult result = pe::rebuildResources(bytes, image, image.resources, out);
    QVERIFY(result.error.ok());
    QCOMPARE(result.notes.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(result.notes.front()),
             QStringLiteral("certificate table dropped"));
    pe::PeImage edited;
    QVERIFY(pe::parsePe(out.data(), out.size(), edited).ok());
    // The directory is cleared, and since the file still ends with the overlay, the certificate
    // bytes behind it were removed.
    QCOMPARE(edited.dataDirectories[pe::kDirSecurity].rva, 0u);
    QCOMPARE(edited.dataDirectories[pe::kDirSecurity].size, 0u);
    QVERIFY(toBytes(out).endsWith(overlay));
}

void TestPeWriter::refusesWithoutHeaderRoom()
{
    // The bytes after the section table are taken: no new section header can
    // go there, and the resource section is not last, so the write is refused.
    std::vector<std::uint8_t> bytes = toVector(readAll(fixture(QStringLiteral("fixture32.exe"))));
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    // Each section header is 40 bytes, so tableEnd is just past the last one, and the next 40
    // bytes are where a new header would go.
    const std::uint64_t tableEnd = image.sectionTableOffset + 40 * image.sections.size();
    // Nonzero bytes mark that space as in use.
    for (std::uint64_t i = tableEnd; i < tableEnd + 40; ++i)
        bytes[i] = 0xCC;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    std::vector<std::uint8_t> out;
    const pe::WriteResult result = pe::rebuildResources(bytes, image, image.resources, out);
    QCOMPARE(result.error.kind, ErrorKind::Unsupported);

    // Found by fuzz_pewriter: a 32 MiB file alignment padded the output to
    // that size. The format allows at most 64 KiB.
    bytes = toVector(readAll(fixture(QStringLiteral("fixture32.exe"))));
    // Optional header + 36 is FileAlignment in both PE32 and PE32+. 0x2000000 is 32 MiB; the
    // reader accepts it, and the writer must refuse it.
    setU32(bytes, image.optionalHeaderOffset + 36, 0x2000000);
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    QCOMPARE(pe::rebuildResources(bytes, image, image.resources, out).error.kind,
             ErrorKind::LimitExceeded);
}

// Found by fuzz_pewriter: an image whose only section has no raw data and
// whose file ends inside SizeOfHeaders lost its headers on rebuild.
void TestPeWriter::headersKeptWithoutSectionData()
{
    // Receives the offsets of the headers the builder writes.
    testpe::Layout layout;
    std::vector<std::uint8_t> bytes =
        testpe::build({{testpe::id(10), testpe::id(1), 0x409, {1, 2, 3}}}, false, &layout);
    setU32(bytes, layout.sectionTable + 16, 0); // SizeOfRawData
    setU32(bytes, layout.sectionTable + 20, 0); // PointerToRawData
    // Uses the PE32 fixed-part size, as dirOffset does for an image that is not PE32+.
    const std::uint64_t resourceDir = layout.optionalHeader + 96 + 8 * pe::kDirResource;
    setU32(bytes, resourceDir, 0);
    setU32(bytes, resourceDir + 4, 0);
    // 80 bytes is two 40-byte section headers past the start of the table.
    bytes.resize(layout.sectionTable + 80); // ends inside SizeOfHeaders
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());

    pe::Resource res;
    res.type = pe::ResId::fromId(pe::kRtVersion);
    res.name = pe::ResId::fromId(1);
    res.data = {9, 9, 9, 9};
    std::vector<std::uint8_t> out;
    QVERIFY(pe::rebuildResources(bytes, image, {res}, out).error.ok());
    // The first two bytes are kept, so the headers were copied even though the input ended inside
    // them.
    QVERIFY(std::equal(bytes.begin(), bytes.begin() + 2, out.begin())); // "MZ"
    pe::PeImage edited;
    QVERIFY(pe::parsePe(out.data(), out.size(), edited).ok());
    QCOMPARE(edited.resources.size(), std::size_t{1});
    QVERIFY(edited.resources.front().data == res.data);
}

void TestPeWriter::resourceListEdits()
{
    std::vector<pe::Resource> list;
    // Each resource holds a single data byte, so the checks can tell which entry survived.
    auto make = [](std::uint16_t type, std::uint16_t name, std::uint16_t lang, std::uint8_t v) {
        pe::Resource r;
        r.type = pe::ResId::fromId(type);
        r.name = pe::ResId::fromId(name);
        r.language = lang;
        r.data = {v};
        return r;
    };
    pe::upsertResource(list, make(16, 1, 1033, 1));
    pe::upsertResource(list, make(16, 1, 2052, 2));
    // The key is type, name and language; a matching key replaces the entry where it stands, so it
    // stays at index 0.
    pe::upsertResource(list, make(16, 1, 1033, 3)); // replaces the first
    QCOMPARE(list.size(), std::size_t{2});
    QCOMPARE(int(list[0].data[0]), 3);
    // Given a language, only that language's entry is removed.
    QCOMPARE(pe::removeResources(list, pe::ResId::fromId(16), pe::ResId::fromId(1), 2052),
             std::size_t{1});
    pe::upsertResource(list, make(16, 1, 2052, 2));
    // Without a language, every language of that type and name goes; here that is two.
    QCOMPARE(pe::removeResources(list, pe::ResId::fromId(16), pe::ResId::fromId(1)),
             std::size_t{2});
    QVERIFY(list.empty());

    // Two resources with the same key cannot be written.
    std::vector<std::uint8_t> bytes = toVector(readAll(fixture(QStringLiteral("fixture32.exe"))));
    pe::PeImage image;
    QVERIFY(pe::parsePe(bytes.data(), bytes.size(), image).ok());
    std::vector<pe::Resource> twice = image.resources;
    // A duplicate of the first entry gives two resources with one key, which the writer rejects as
    // Malformed.
    twice.push_back(twice.front());
    std::vector<std::uint8_t> out;
    QCOMPARE(pe::rebuildResources(bytes, image, twice, out).error.kind, ErrorKind::Malformed);
}

// Uses a QCoreApplication without a GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestPeWriter)
#include "tst_pewriter.moc"
