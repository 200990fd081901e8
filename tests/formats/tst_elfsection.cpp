// A named section of an ELF file (the host launcher's run options): this
// test's own executable, with a section added by objcopy, and with hostile
// tables, which give an error of their kind without reading out of bounds.
#include "elfsection.h"

#include <QtTest>

#include <cstring>

using namespace quillon;

namespace {

// Serves findElfSection from a byte array, so damaged copies of the executable need no files on
// disk.
class MemoryInput : public Input
{
public:
    explicit MemoryInput(QByteArray data) : m_data(std::move(data)) {}
    std::uint64_t size() const override { return std::uint64_t(m_data.size()); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t count) override
    {
        // Any read that rangeInside rejects for the array's size returns false instead of copying,
        // so out-of-range offsets in a hostile table surface as a failed read.
        if (!rangeInside(offset, count, size()))
            return false;
        std::memcpy(buffer, m_data.constData() + offset, count);
        return true;
    }

private:
    QByteArray m_data;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array, which the ELF magic check in initTestCase then
    // fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T> T get(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<T>(data.constData() + at);
}

template <typename T> void put(QByteArray &data, qsizetype at, T value)
{
    qToLittleEndian<T>(value, data.data() + at);
}

// The offset of the section header of `name` in an ELF64 file; -1 when absent.
qsizetype sectionHeader(const QByteArray &elf, const char *name)
{
    // These are the ELF64 header fields: e_shoff at 0x28, e_shentsize at 0x3A, e_shnum at 0x3C and
    // e_shstrndx at 0x3E.
    const auto shoff = qsizetype(get<quint64>(elf, 0x28));
    const auto entrySize = get<quint16>(elf, 0x3A), count = get<quint16>(elf, 0x3C);
    // The name table's file offset is sh_offset, 24 bytes into the section header whose index is
    // e_shstrndx.
    const qsizetype names =
        qsizetype(get<quint64>(elf, shoff + get<quint16>(elf, 0x3E) * entrySize + 24));
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype entry = shoff + i * entrySize;
        // sh_name, at offset 0 of each entry, indexes into that name table. strcmp requires the
        // whole name, so ".quillon" does not match ".quillonrun".
        if (std::strcmp(elf.constData() + names + get<quint32>(elf, entry), name) == 0)
            return entry;
    }
    return -1;
}

// objcopy stores this text as the section's contents; the first data row expects exactly these
// bytes back.
const QByteArray kRecord = "QRUN record bytes of the test";

} // namespace

class TestElfSection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sections_data();
    void sections();

private:
    QTemporaryDir m_dir;
    QByteArray m_self;   // this test's executable
    QByteArray m_marked; // with .quillonrun added
};

void TestElfSection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_self = readFile(QCoreApplication::applicationFilePath());
    // Byte 4 equal to 2 means a 64-bit file and byte 5 equal to 1 means little-endian. The fixed
    // offsets and little-endian reads of sectionHeader rely on both.
    QVERIFY(m_self.startsWith("\x7F"
                              "ELF\x02\x01"));
    QFile record(m_dir.filePath("record"));
    QVERIFY(record.open(QIODevice::WriteOnly) && record.write(kRecord) == kRecord.size());
    record.close();
    QProcess objcopy;
    // objcopy writes a copy named "marked" with the record file as a new section and leaves the
    // running executable unchanged.
    objcopy.start("objcopy", {"--add-section", ".quillonrun=" + record.fileName(),
                              QCoreApplication::applicationFilePath(), m_dir.filePath("marked")});
    // The wait is bounded at 60 seconds, and a nonzero exit code fails the whole test case.
    QVERIFY(objcopy.waitForFinished(60000) && objcopy.exitCode() == 0);
    m_marked = readFile(m_dir.filePath("marked"));
    // The section must be present before the data rows rely on its header offset.
    QVERIFY(sectionHeader(m_marked, ".quillonrun") > 0);
}

void TestElfSection::sections_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");         // of the error
    QTest::addColumn<QByteArray>("found"); // the section's bytes; null: not found

    QTest::newRow("the section added")
        << m_marked << QByteArray(".quillonrun") << int(ErrorKind::None) << kRecord;
    // The executable as built has no such section: it is reported absent with no error.
    QTest::newRow("none in the executable as built")
        << m_self << QByteArray(".quillonrun") << int(ErrorKind::None) << QByteArray();
    QTest::newRow("a name that only starts alike")
        << m_marked << QByteArray(".quillon") << int(ErrorKind::None) << QByteArray();
    // A file that is not ELF is not an error either; it simply has no such section.
    QTest::newRow("no ELF") << QByteArray("MZ not an ELF file").leftJustified(128, '\0')
                            << QByteArray(".quillonrun") << int(ErrorKind::None) << QByteArray();
    QTest::newRow("ELF header cut short")
        << m_marked.left(40) << QByteArray(".quillonrun") << int(ErrorKind::None) << QByteArray();

    const qsizetype entry = sectionHeader(m_marked, ".quillonrun");
    // Each mutation gets its own copy of the marked file, so the rows do not affect each other.
    auto mutated = [this](auto change) {
        QByteArray bad = m_marked;
        change(bad);
        return bad;
    };
    const int malformed = int(ErrorKind::Malformed);
    QTest::newRow("section table past the end")
        << mutated([](QByteArray &b) { put<quint64>(b, 0x28, quint64(1) << 40); })
        << QByteArray(".quillonrun") << malformed << QByteArray();
    // 0xFFFF entries of 0x4000 bytes make a table of 65535 × 16384 = 1,073,725,440 bytes. That is
    // past 16 MiB, so the expected kind is LimitExceeded rather than Malformed.
    QTest::newRow("section table above 16 MiB") << mutated([](QByteArray &b) {
        put<quint16>(b, 0x3C, 0xFFFF), put<quint16>(b, 0x3A, 0x4000);
    }) << QByteArray(".quillonrun") << int(ErrorKind::LimitExceeded)
                                                << QByteArray();
    QTest::newRow("name table index past the table")
        << mutated([](QByteArray &b) { put<quint16>(b, 0x3E, get<quint16>(b, 0x3C)); })
        << QByteArray(".quillonrun") << malformed << QByteArray();
    QTest::newRow("entries shorter than ELF64's")
        << mutated([](QByteArray &b) { put<quint16>(b, 0x3A, 40); }) << QByteArray(".quillonrun")
        << malformed << QByteArray();
    QTest::newRow("section bytes past the end")
        << mutated([entry](QByteArray &b) { put<quint64>(b, entry + 24, quint64(b.size()) - 4); })
        << QByteArray(".quillonrun") << malformed << QByteArray();
    QTest::newRow("section name past the name table")
        << mutated([entry](QByteArray &b) { put<quint32>(b, entry, 0xFFFFFFF0u); })
        << QByteArray(".quillonrun") << int(ErrorKind::None) << QByteArray();
}

void TestElfSection::sections()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    QFETCH(QByteArray, found);
    MemoryInput input(file);
    bool present = false;
    std::uint64_t offset = 0, size = 0;
    const Error error = findElfSection(input, name.toStdString(), present, offset, size);
    // The error's message is printed only when the kind differs.
    QVERIFY2(int(error.kind) == kind, error.message().c_str());
    // A null found column means the section must be absent; kRecord is not null.
    QCOMPARE(present, !found.isNull());
    if (present)
        QCOMPARE(file.mid(qsizetype(offset), qsizetype(size)), found);
}

QTEST_GUILESS_MAIN(TestElfSection)
#include "tst_elfsection.moc"
