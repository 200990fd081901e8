// Bad input: every case is refused with a clear error, nothing is written
// outside the extraction root, and quillon-unpack leaves nothing behind.
#include "archivewriter.h"
#include "lzmaheader.h"
#include "sevenzip.h"
#include "testfiles.h"
#include "testinput.h"

#include <QtTest>
#include <sys/resource.h>

using namespace quillon;
using namespace quillon::sevenzip;
using namespace archivewriter;

namespace {

// Converts with the string's full size, so archives that contain zero bytes reach the data rows
// whole.
QByteArray bytes(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// A header with only a FilesInfo of `n` files and nothing else.
std::string filesOnly(std::uint64_t n)
{
    // Has no packed data and no streams, only a file count with no file properties, so with a huge
    // `n` the count itself is the only thing the reader can refuse.
    return wrap("", "\x01\x05" + num(n) + '\x00' + '\x00');
}

// One folder with the given coder bytes, one packed stream of `packed`.
std::string folderArchive(const std::string &packed, const std::string &coders,
                          const std::string &unpackSizes, int numPacked = 1)
{
    // The caller supplies the coder records and bind pairs raw in `coders`, and the concatenated
    // unpack sizes in `unpackSizes`. The packed data is split into `numPacked` equal streams by
    // integer division: "abcd" with 4 gives four 1-byte streams, and "abcdefg" with 7 gives seven.
    // Any remainder belongs to no stream.
    std::string h = "\x01\x04";
    h += '\x06' + num(0) + num(numPacked) + '\x09';
    for (int i = 0; i < numPacked; ++i)
        h += num(packed.size() / std::size_t(numPacked));
    h += '\x00';
    h += std::string("\x07\x0B", 2) + num(1) + '\x00' + coders + '\x0C' + unpackSizes + '\x00';
    h += '\x00';
    // Uses the same leading zero byte that copyArchive puts before its names. The single file "f"
    // has no substreams info, so it takes the whole folder.
    const std::string name = std::string(1, '\0') + utf16z("f");
    h += '\x05' + num(1) + '\x11' + num(name.size()) + name;
    h += '\x00';
    h += '\x00';
    return wrap(packed, h);
}

} // namespace

// Data-driven test. refused_data builds one row per bad archive, and refused runs each row through
// the reader and then through the quillon-unpack tool.
class TestBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refused_data();
    void refused();

private:
    // Runs 7zz in `src`, adding every file recursively with `switches` appended. Returns an empty
    // string if the run fails or takes longer than 60 s.
    std::string make7z(const QStringList &switches, const QString &name);
    // Holds `src` and every archive that make7z writes, for the whole test run.
    QTemporaryDir m_dir;
    // The LZMA2 archive that the damage rows truncate and flip.
    std::string m_good;
};

std::string TestBadInput::make7z(const QStringList &switches, const QString &name)
{
    const QString archive = m_dir.filePath(name);
    QProcess p;
    p.setWorkingDirectory(m_dir.filePath("src"));
    p.start(SEVENZIP_7ZZ,
            QStringList{"a", "-t7z", archive, "*", "-r", "-bso0", "-bsp0"} + switches);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return readFile(archive).toStdString();
}

// The text repeats with varied numbers (i * 7919 % 1000), so it compresses well but not to
// nothing. c.txt gets its first 5000 bytes.
void TestBadInput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir().mkpath(m_dir.filePath("src/dir"));
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 1000) + " of the test text\n";
    QFile a(m_dir.filePath("src/a.txt")), c(m_dir.filePath("src/dir/c.txt"));
    QVERIFY(a.open(QIODevice::WriteOnly) && a.write(text) > 0);
    QVERIFY(c.open(QIODevice::WriteOnly) && c.write(text.left(5000)) > 0);
    a.close();
    c.close();
    // LZMA2 archive built from the real tool. The damage rows below work on its bytes.
    m_good = make7z({"-m0=LZMA2", "-mx=5"}, "good.7z");
    QVERIFY(m_good.size() > 100);
    MemoryInput input(m_good);
    Archive archive;
    // Opening the base archive must succeed here, so each failure in a damage row comes from the
    // damage alone.
    QVERIFY(archive.open(input).ok());
}

void TestBadInput::refused_data()
{
    QTest::addColumn<QByteArray>("archive");
    // A non-negative value must equal the ErrorKind of the error. A non-empty `text` must appear
    // in its message.
    QTest::addColumn<int>("kind"); // -1: any failure
    QTest::addColumn<QString>("text");
    // Sizes the unpack tool's address-space limit in refused.
    QTest::addColumn<qulonglong>("headerSize"); // decoded; 0: no larger than the archive
    const int any = -1;
    auto row = [](const QString &tag, const std::string &data, int kind, const char *text = "",
                  std::uint64_t headerSize = 0) {
        QTest::newRow(qPrintable(tag))
            << bytes(data) << kind << QString::fromUtf8(text) << qulonglong(headerSize);
    };

    // Damage to a real archive.
    const std::string &good = m_good;
    // Reads the next-header offset (little-endian at byte 12) and adds the 32-byte start header.
    // Only the low three bytes are read, enough for an archive under 16 MiB. An offset of 1000
    // gives header position 1032, which is also where the packed data ends.
    const std::uint64_t headerPos =
        32 + (std::uint64_t(std::uint8_t(good[12])) | std::uint64_t(std::uint8_t(good[13])) << 8 |
              std::uint64_t(std::uint8_t(good[14])) << 16);
    const std::size_t packedEnd = std::size_t(headerPos);
    // The cuts fall on: the empty file, mid-signature, one byte short of the start header, the
    // start header alone, inside the packed data, at the header's start, and inside the header.
    // Each must be reported as Truncated.
    for (std::size_t cut :
         {std::size_t(0), std::size_t(6), std::size_t(31), std::size_t(32), std::size_t(40),
          packedEnd / 2, packedEnd, good.size() - 5, good.size() - 1})
        row(QString("truncated at %1").arg(cut), good.substr(0, cut), int(ErrorKind::Truncated));
    // Returns a copy of the good archive with bit 0x40 toggled in one byte.
    auto flipped = [&](std::size_t at) {
        std::string s = good;
        s[at] = char(s[at] ^ 0x40);
        return s;
    };
    row("flipped signature", flipped(2), int(ErrorKind::Malformed));
    row("flipped start header CRC", flipped(8), int(ErrorKind::CrcMismatch));
    // The offset lies inside the CRC-covered start header, so the CRC check catches it before the
    // offset is used.
    row("flipped next header offset", flipped(12), int(ErrorKind::CrcMismatch));
    row("flipped header byte", flipped(good.size() - 3), int(ErrorKind::CrcMismatch));
    // Damage to the packed data may surface as a decoder error or as a CRC mismatch, so any
    // failure is accepted.
    row("flipped packed byte early", flipped(40), any);
    row("flipped packed byte middle", flipped(packedEnd / 2), any);
    row("flipped packed byte near the end", flipped(packedEnd - 10), any);
    row("not an archive", std::string(200, 'x'), int(ErrorKind::Malformed));

    // Absurd counts and sizes.
    const std::uint64_t huge = std::uint64_t(1) << 40;
    // 2^40 files in a header of a few bytes.
    row("files count", filesOnly(huge), int(ErrorKind::LimitExceeded));
    row("folders count", wrap("", "\x01\x04\x07\x0B" + num(huge) + '\x00'),
        int(ErrorKind::LimitExceeded));
    row("packed streams count", wrap("", "\x01\x04\x06" + num(0) + num(huge)),
        int(ErrorKind::LimitExceeded));
    {
        // One Copy coder whose output is 4 bytes, matching the single 4-byte packed stream in `h`.
        const std::string copy = std::string("\x01\x01\x00", 3) + '\x0C' + num(4) + '\x00';
        std::string h = "\x01\x04\x06" + num(0) + num(1) + '\x09' + num(4) + '\x00';
        h += std::string("\x07\x0B", 2) + num(1) + '\x00' + copy;
        row("substreams count", wrap("abcd", h + "\x08\x0D" + num(huge) + '\x00'),
            int(ErrorKind::LimitExceeded));
        // Two substreams whose first declared size, 9, already exceeds the folder's 4 bytes.
        row("substream sizes beyond folder",
            wrap("abcd", h + "\x08\x0D" + num(2) + '\x09' + num(9) + '\x00' + '\x00' + '\x05' +
                             num(2) + '\x11' + num(9) + '\x00' + utf16z("a") + utf16z("b") +
                             '\x00' + '\x00'),
            int(ErrorKind::Malformed));
    }
    {
        // A few KiB of archive whose encoded header decodes to 8 MiB, mostly
        // zeros, after declaring as many records as the bytes could hold.
        const std::size_t big = std::size_t(8) << 20;
        // Pads the header with zeros to 8 MiB before encoding. The zeros compress to almost
        // nothing, so the archive stays a few KiB, while `big` goes in the headerSize column.
        auto encoded = [big](std::string h) {
            h.resize(big, '\0');
            return lzmaHeaderArchive(h);
        };
        // At five bytes per record, a count that still fits in the 8 MiB.
        const std::uint64_t n = big / 5;
        // About 4 M folders, a count the bytes could hold at two bytes each, must still be refused
        // by the folder limit.
        row("encoded header: folders at two bytes each",
            encoded("\x01\x04\x07\x0B" + num(big / 2 - 16) + '\x00'), int(ErrorKind::LimitExceeded),
            "number of folders", big);
        row("encoded header: folders without packed streams",
            encoded("\x01\x04\x07\x0B" + num(n) + '\x00'), int(ErrorKind::Malformed),
            "more folders than packed streams", big);
        // n packed streams of size 0, written as n zero bytes, then n folders. The zero padding
        // that follows gives each folder a coder count of zero.
        row("encoded header: empty packed streams and empty folders",
            encoded("\x01\x04\x06" + num(0) + num(n) + '\x09' + std::string(n, '\0') + '\x00' +
                    "\x07\x0B" + num(n) + '\x00'),
            int(ErrorKind::Malformed), "folder without coders", big);
        // The names property claims nearly all 8 MiB, but holds only zeros.
        row("encoded header: files at two bytes each",
            encoded("\x01\x05" + num(big / 2 - 16) + '\x11' + num(big - 32) + '\x00'),
            int(ErrorKind::LimitExceeded), "number of files", big);
        std::string names;
        for (std::size_t i = 0; i < big / 4 - 16; ++i)
            names += utf16z("a");
        // Each name "a" takes 4 bytes, so (big/4 − 16) names fill big − 64 bytes, and the whole
        // header still fits in 8 MiB.
        row("encoded header: files with one-character names",
            encoded("\x01\x05" + num(big / 4 - 16) + '\x11' + num(names.size() + 1) + '\x00' +
                    names),
            int(ErrorKind::LimitExceeded), "number of files too large", big);
        // As many files as the entry budget allows for this header.
        const std::uint64_t files = big / 32;
        // Zero padding makes each name empty, and an empty name is refused as unsafe.
        row("encoded header: files with empty names",
            encoded("\x01\x05" + num(files) + '\x11' + num(big - 32) + '\x00'),
            int(ErrorKind::Malformed), "unsafe file name", big);
        // The property declares files × 4 bytes of times. The expected error is Truncated, naming
        // times.
        row("encoded header: files with all times, half of them present",
            encoded("\x01\x05" + num(files) + '\x14' + num(files * 4) + '\x01'),
            int(ErrorKind::Truncated), "times", big);
        // The 20-byte prefix gives one 4-byte packed stream and one Copy folder, then a substream
        // count of big − 64. Each size would need at least one byte.
        row("encoded header: substreams at a byte each",
            encoded(std::string("\x01\x04\x06\x00\x01\x09\x04\x00\x07\x0B\x01\x00\x01\x01\x00"
                                "\x0C\x04\x00\x08\x0D",
                                20) +
                    num(big - 64) + '\x09'),
            int(ErrorKind::LimitExceeded), "number of substreams", big);
        // About 1.6 M zero-sized substreams from the padding, but no files are declared for them.
        row("encoded header: empty substreams",
            encoded(std::string("\x01\x04\x06\x00\x01\x09\x04\x00\x07\x0B\x01\x00\x01\x01\x00"
                                "\x0C\x04\x00\x08\x0D",
                                20) +
                    num(big / 5 - 64) + '\x09'),
            int(ErrorKind::Malformed), "streams without files", big);
        // big/2 streams with every CRC present need 4 bytes each, which is 16 MiB, twice the
        // decoded header.
        row("encoded header: all packed stream CRCs",
            encoded("\x01\x04\x06" + num(0) + num(big / 2) + '\x0A' + '\x01'),
            int(ErrorKind::Truncated), "digests", big);
    }
    {
        // A pack size of 2^62 for a 4-byte archive body.
        std::string h = "\x01\x04\x06" + num(0) + num(1) + '\x09' + num(std::uint64_t(1) << 62) +
                        '\x00' + '\x00';
        row("pack size huge", wrap("abcd", h), int(ErrorKind::Malformed));
    }
    {
        std::string s = wrap("", std::string(64, '\x00'));
        // Next header size far beyond the file, with a valid start header CRC.
        std::string tail = le(0, 8) + le(std::uint64_t(1) << 50, 8) + le(0, 4);
        // Replaces the CRC and the 20-byte tail (24 bytes from offset 8) with a freshly computed
        // CRC. The start header then passes its check and the reader reaches the size test.
        s.replace(8, 24, le(crc(tail), 4) + tail);
        row("next header size", s, int(ErrorKind::Truncated));
    }
    // The Copy coder claims 5 output bytes from 4 packed bytes.
    row("copy sizes differ", folderArchive("abcd", num(1) + std::string("\x01\x00", 2), num(5)),
        int(ErrorKind::Malformed));
    row("LZMA2 4 GiB dictionary",
        folderArchive("abcd", num(1) + std::string("\x21\x21\x01\x28", 4), num(huge)),
        int(ErrorKind::LimitExceeded));
    // Same coder, with the property byte one past the one used in the row above.
    row("LZMA2 bad property",
        folderArchive("abcd", num(1) + std::string("\x21\x21\x01\x29", 4), num(4)),
        int(ErrorKind::Malformed));
    // The coder count alone is given, with no coder records, so it must be refused on the count.
    row("ten coders", folderArchive("abcd", num(10), ""), int(ErrorKind::LimitExceeded));
    {
        // Delta over BCJ over LZMA: three coders, a chain 7-Zip never writes.
        std::string coders = num(3) + "\x01\x04" + "\x21\x03\x01\x03" +
                             std::string("\x23\x03\x01\x01\x05\x5D\x00\x00\x01\x00", 10);
        coders += num(1) + num(0) + num(2) + num(1); // bind pairs: in1<-out0? in2<-out1
        // Three unpack sizes, one per coder. The error must name the folder layout.
        row("three-coder chain", folderArchive("abcd", coders, num(4) + num(4) + num(4)),
            int(ErrorKind::Unsupported), "folder layout");
    }
    {
        // BCJ2 whose main, call and jump streams hold more than its output.
        const std::string lzma("\x23\x03\x01\x01\x05\x5D\x00\x00\x01\x00", 10);
        std::string coders =
            num(4) + lzma + lzma + lzma + std::string("\x14\x03\x03\x01\x1B", 5) + num(4) + num(1);
        coders += num(5) + num(0) + num(4) + num(1) + num(3) + num(2);
        coders += num(2) + num(6) + num(1) + num(0);
        // With four packed streams, "abcd" gives each one byte. The three inputs declare 300 bytes
        // for a 150-byte output.
        row("BCJ2 stream sizes",
            folderArchive("abcd", coders, num(100) + num(100) + num(100) + num(150), 4),
            int(ErrorKind::Malformed), "BCJ2");
        // Layouts over coders we have that we still do not decode, named as BCJ2's.
        const std::string bcj2 = std::string("\x14\x03\x03\x01\x1B", 5) + num(4) + num(1);
        const std::string copy("\x01\x00", 2), x86("\x01\x04", 2), delta("\x21\x03\x01\x00", 4);
        // Builds the list of packed-stream indices that closes a folder's coder records.
        auto packedIn = [](std::initializer_list<int> ins) {
            std::string out;
            for (int in : ins)
                out += num(std::uint64_t(in));
            return out;
        };
        // Like the next three rows, every coder here is one the reader decodes. Only the way they
        // are bound is refused, and the error names the BCJ2 folder layout.
        row("BCJ2 over BCJ2",
            folderArchive("abcdefg",
                          num(2) + bcj2 + bcj2 + num(0) + num(1) + packedIn({1, 2, 3, 4, 5, 6, 7}),
                          num(9) + num(9), 7),
            int(ErrorKind::Unsupported), "BCJ2 folder layout");
        row("BCJ2 main stream through a filter over a packed stream",
            folderArchive("abcd", num(2) + bcj2 + x86 + num(0) + num(1) + packedIn({1, 2, 3, 4}),
                          num(9) + num(1), 4),
            int(ErrorKind::Unsupported), "BCJ2 folder layout");
        row("BCJ2 main stream three coders deep",
            folderArchive("abcd",
                          num(4) + bcj2 + x86 + delta + copy + num(0) + num(1) + num(4) + num(2) +
                              num(5) + num(3) + packedIn({1, 2, 3, 6}),
                          num(9) + num(1) + num(1) + num(1), 4),
            int(ErrorKind::Unsupported), "BCJ2 folder layout");
        // Copy coders in a chain pass, but only as deep as the decoder goes.
        row("BCJ2 main stream through five Copy coders",
            folderArchive("abcd",
                          num(6) + bcj2 + copy + copy + copy + copy + copy + num(0) + num(1) +
                              num(4) + num(2) + num(5) + num(3) + num(6) + num(4) + num(7) +
                              num(5) + packedIn({1, 2, 3, 8}),
                          num(9) + num(1) + num(1) + num(1) + num(1) + num(1), 4),
            int(ErrorKind::Unsupported), "BCJ2 folder layout");
        // The bind pair feeds input 3 from output 0, the BCJ2 coder's own output.
        row("BCJ2 range coder stream fed by BCJ2's own output",
            folderArchive("abcd", num(2) + bcj2 + copy + num(3) + num(0) + packedIn({0, 1, 2, 4}),
                          num(9) + num(1), 4),
            int(ErrorKind::Unsupported), "BCJ2 folder layout");
    }
    {
        std::string names = std::string(1, '\0') + utf16z("a");
        // The names property appears twice for the same single file.
        std::string files = '\x05' + num(1) + '\x11' + num(names.size()) + names + '\x11' +
                            num(names.size()) + names + '\x00';
        row("duplicate names property", wrap("", "\x01" + files + '\x00'),
            int(ErrorKind::Malformed), "duplicate");
        // Same bits as a valid empty file, but with the two properties in the opposite order.
        std::string empty = '\x05' + num(1) + "\x0F\x01\x80" + "\x0E\x01\x80" + '\x11' +
                            num(names.size()) + names + '\x00';
        row("empty-file bits before empty-stream bits", wrap("", "\x01" + empty + '\x00'),
            int(ErrorKind::Malformed));
        std::string anti = '\x05' + num(1) + "\x0E\x01\x80" + "\x10\x01\x80" + '\x11' +
                           num(names.size()) + names + '\x00';
        row("anti item", wrap("", "\x01" + anti + '\x00'), int(ErrorKind::Unsupported), "anti");
        // The empty-stream bits are present, but the names property is not.
        row("names missing", wrap("", std::string("\x01\x05\x01\x0E\x01\x80\x00\x00", 8)),
            int(ErrorKind::Malformed));
    }
    {
        // copyArchive XORs the second file's CRC with 1. The error message must name that file.
        row("bad CRC of the second file",
            copyArchive({{"a.txt", "first", false, false}, {"b.txt", "second", false, true}}),
            int(ErrorKind::CrcMismatch), "b.txt");
    }

    {
        // Two files in one block that carries only a block CRC, and a wrong one.
        std::string h = "\x01\x04\x06" + num(0) + num(1) + '\x09' + num(9) + '\x00';
        // One Copy coder over the 9 bytes "firstnext". Only the folder CRC is stored, XORed with
        // 1.
        h += std::string("\x07\x0B", 2) + num(1) + '\x00' + std::string("\x01\x01\x00", 3);
        h += '\x0C' + num(9) + '\x0A' + '\x01' + le(crc("firstnext") ^ 1, 4) + '\x00';
        // Two substreams: the first is 5 bytes and the last takes the remaining 4. Neither has its
        // own CRC, so only the block check can catch the error.
        h += '\x08' + std::string("\x0D") + num(2) + '\x09' + num(5) + '\x00';
        h += '\x00';
        const std::string names = std::string(1, '\0') + utf16z("a") + utf16z("b");
        h += '\x05' + num(2) + '\x11' + num(names.size()) + names + '\x00' + '\x00';
        row("bad CRC of a block", wrap("firstnext", h), int(ErrorKind::CrcMismatch), "block");
    }

    // Names that would leave the extraction root.
    for (const char *name : {"../evil.txt", "ok/../../evil.txt", "/tmp/quillon-evil.txt",
                             "C:\\evil.txt", "c:evil.txt", "\\\\server\\share\\evil.txt",
                             "\\\\?\\C:\\evil.txt", "..\\evil.txt", "ok/..\\..\\evil.txt"})
        row(QString("unsafe name %1").arg(name),
            copyArchive({{"fine.txt", "fine", false, false}, {name, "evil", false, false}}),
            int(ErrorKind::Malformed), "unsafe file name");
    // A folder entry named "..", next to an ordinary file.
    row("unsafe folder name", copyArchive({{"..", "", true, false}, {"x", "data", false, false}}),
        int(ErrorKind::Malformed), "unsafe file name");

    // Coders we do not implement, named in the error.
    row("PPMd", make7z({"-m0=PPMd"}, "ppmd.7z"), int(ErrorKind::Unsupported), "PPMd");
    // Archives from the real tool using each coder. The error must name the coder.
    row("BZip2", make7z({"-m0=BZip2"}, "bzip2.7z"), int(ErrorKind::Unsupported), "BZip2");
    row("Deflate", make7z({"-m0=Deflate"}, "deflate.7z"), int(ErrorKind::Unsupported), "Deflate");

    // Encrypted, and no key given.
    row("AES", make7z({"-psecret", "-mhe=off"}, "aes.7z"), int(ErrorKind::NoKey), "AES");
    // With the header encrypted too, the key is needed before any file is listed.
    row("AES header", make7z({"-psecret", "-mhe=on"}, "aesh.7z"), int(ErrorKind::NoKey), "AES");
    {
        // An AES coder (its properties: cycle power and flags, sizes, salt,
        // IV) under a Copy coder, over 16 packed bytes: refused before any key
        // is needed.
        auto aes = [](const std::string &props) {
            // Builds an AES coder record whose properties are the given bytes, preceded by their
            // size.
            return std::string("\x24\x06\xF1\x07\x01", 5) + num(props.size()) + props;
        };
        const std::string copy("\x01\x00", 2), block = "0123456789abcdef";
        // Puts an AES coder over a Copy coder, bound by one pair, with two equal unpack sizes. The
        // data defaults to the 16-byte block.
        auto overCopy = [&](const std::string &props, const std::string &packed = "") {
            const std::string data = packed.empty() ? block : packed;
            return folderArchive(data, num(2) + aes(props) + copy + num(1) + num(0),
                                 num(data.size()) + num(data.size()));
        };
        const int malformed = int(ErrorKind::Malformed);
        // The first byte differs from the one aes() writes, so the record carries no properties at
        // all.
        row("AES properties missing",
            folderArchive(block,
                          num(2) + std::string("\x04\x06\xF1\x07\x01", 5) + copy + num(1) + num(0),
                          num(16) + num(16)),
            malformed, "AES properties");
        row("AES properties shorter than their salt and IV", overCopy("\xD3\x0F"), malformed,
            "AES properties");
        row("AES properties longer than their sizes", overCopy(std::string("\x13\x00", 2)),
            malformed, "AES properties");
        row("AES salt and IV sizes without their bytes", overCopy(std::string("\xD3\x0F", 2) + "x"),
            malformed, "AES properties");
        // Both power values must be refused with LimitExceeded before any key derivation starts.
        row("AES key derivation power 25", overCopy("\x19"), int(ErrorKind::LimitExceeded),
            "AES key derivation");
        row("AES key derivation power 62", overCopy("\x3E"), int(ErrorKind::LimitExceeded),
            "AES key derivation");
        // 4 bytes of encrypted data is not a whole number of 16-byte blocks.
        row("AES stream not whole blocks", overCopy("\x13", "abcd"), malformed,
            "encrypted stream size");
        // Two AES coders, or AES under a Copy coder, must be refused as layouts rather than asking
        // for a key.
        row("AES over AES",
            folderArchive(block, num(2) + aes("\x13") + aes("\x13") + num(1) + num(0),
                          num(16) + num(16)),
            int(ErrorKind::Unsupported), "encrypted folder layout");
        row("AES over a Copy coder",
            folderArchive(block, num(2) + copy + aes("\x13") + num(1) + num(0), num(16) + num(16)),
            int(ErrorKind::Unsupported), "encrypted folder layout");
    }
}

// Runs each row twice: first through the reader in memory, then through quillon-unpack on disk.
void TestBadInput::refused()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(qulonglong, headerSize);

    // The reader itself.
    MemoryInput input(archive.toStdString());
    Archive reader;
    Error error = reader.open(input);
    // Some damage (packed bytes, file and block CRCs) shows only while decoding, so extraction
    // runs whenever open succeeds.
    if (error.ok()) {
        CollectSink sink;
        error = reader.extract(sink);
    }
    QVERIFY2(error.failed(), "accepted");
    qInfo("%s", error.message().c_str());
    if (kind >= 0)
        QVERIFY2(int(error.kind) == kind, error.message().c_str());
    if (!text.isEmpty())
        QVERIFY2(QString::fromStdString(error.message()).contains(text), error.message().c_str());

    // quillon-unpack: exit 1, one line on stderr, nothing left behind.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QFile file(work.filePath("a.7z"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    QDir().mkpath(work.filePath("root"));
    // Within 64 MiB + 4 x the decoded header of address space.
    const std::uint64_t limit =
        (std::uint64_t(64) << 20) + 4 * std::max<std::uint64_t>(headerSize, archive.size());
    QProcess unpack;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve terabytes of shadow address space: the limit
    // holds only for plain builds (the sanitizer checks the accesses instead).
    unpack.setChildProcessModifier([limit] {
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
    });
#endif
    // Extracts into root/out, which must never be created.
    unpack.start(SEVENZIP_UNPACK, {"x", file.fileName(), work.filePath("root/out")});
    QVERIFY(unpack.waitForFinished(60000));
    QCOMPARE(unpack.exitStatus(), QProcess::NormalExit);
    QCOMPARE(unpack.exitCode(), 1);
    const QByteArray err = unpack.readAllStandardError();
    // Exactly one line on stderr, with the tool's prefix.
    QVERIFY2(err.startsWith("quillon-unpack: ") && err.count('\n') == 1, err.constData());
    if (headerSize)
        qInfo("refused within an address space of %llu MiB",
              static_cast<unsigned long long>(limit >> 20));
    // Only the archive and the empty root may remain, so partial output from any file or folder
    // fails the row.
    QCOMPARE(listTree(work.path()), QStringList({"a.7z", "root/"}));
    // Checks that the absolute-path row wrote nothing at the path its name gives.
    QVERIFY(!QFile::exists("/tmp/quillon-evil.txt"));
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
