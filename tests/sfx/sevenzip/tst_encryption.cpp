// Encrypted archives made by the real 7zz (-p, -mhe=on): every folder layout
// 7-Zip writes with encryption opens and extracts with the right key, given
// as the password or as the key derived from it beforehand, streamed and
// written in place; a wrong key, damaged ciphertext and a missing key are
// refused, with nothing delivered as complete.
#include "aeskey.h"
#include "sevenzip.h"
#include "testfiles.h"
#include "testinput.h"

#include <QtTest>

#include <map>

using namespace quillon;
using namespace quillon::sevenzip;

namespace {

// The job's kind of password: 64 lowercase hex digits.
const char kPassword[] = "5f0c2a9e41b7d3866e0f19a2c4b58d7e3a6c9f0b2e4d81f7a5c3b9e0d2f4a6c8";

std::u16string utf16(const char *text)
{
    return QString::fromUtf8(text).toStdU16String();
}

QByteArray lines(int size)
{
    QByteArray out;
    for (int line = 0; out.size() < size; ++line)
        out += QByteArray::number(line) + ": encrypted quillon text " +
               QByteArray::number(line * 7919 % 100003) + '\n';
    out.resize(size);
    return out;
}

// The key as a packer derives it: 7-Zip's encoder writes no salt and 2^19 rounds.
ArchiveKey derivedKey(const char *password, unsigned cycles = kAesDefaultCycles)
{
    ArchiveKey key;
    key.hasKey = true;
    key.keyCycles = static_cast<std::uint8_t>(cycles);
    if (!deriveAesKey(utf16(password), nullptr, 0, cycles, key.key))
        key.hasKey = false;
    return key;
}

ArchiveKey passwordKey(const char *password)
{
    ArchiveKey key;
    key.password = utf16(password);
    return key;
}

enum class Mode
{
    Streamed,
    InPlace,
};

struct Extracted
{
    Error error;
    std::map<std::string, std::string> files; // finished files
    int placed = 0;                           // files written in place
};

Extracted extract(const std::string &archive, const ArchiveKey &key, Mode mode)
{
    MemoryInput input(archive);
    Archive reader;
    Options options;
    options.key = key;
    options.decoderThreads = 2;
    Extracted out;
    out.error = reader.open(input, 0, options);
    if (out.error.failed())
        return out;
    PlacedCollectSink placed;
    CollectSink streamed;
    CollectSink &sink = mode == Mode::InPlace ? placed : streamed;
    out.error = reader.extract(sink);
    // Folders are in `paths` alone; each file is in `paths` and `contents`.
    std::size_t content = 0;
    for (const std::string &path : sink.paths) {
        if (path.back() == '/')
            continue;
        if (std::find(sink.done.begin(), sink.done.end(), path) != sink.done.end())
            out.files[path] = sink.contents[content];
        ++content;
    }
    out.placed = placed.created;
    return out;
}

} // namespace

class TestEncryption : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void layouts_data();
    void layouts();
    void keyChoice_data();
    void keyChoice();
    void refused_data();
    void refused();
    void derivation_data();
    void derivation();

private:
    std::string make7z(const QString &source, const QStringList &switches, const QString &name);
    QString methods(const QString &archive);
    QTemporaryDir m_dir;
    std::map<std::string, std::string> m_tree;   // the files of src/
    std::map<std::string, std::string> m_text;   // of text/: no x86 code, no filter
    std::map<std::string, std::string> m_single; // the file of single/
};

std::string TestEncryption::make7z(const QString &source, const QStringList &switches,
                                   const QString &name)
{
    const QString archive = m_dir.filePath(name);
    QFile::remove(archive);
    QProcess p;
    p.setWorkingDirectory(m_dir.filePath(source));
    p.start(SEVENZIP_7ZZ,
            QStringList{"a", "-t7z", archive, "*", "-r", "-bso0", "-bsp0"} + switches);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    return readFile(archive).toStdString();
}

// The methods 7zz lists for the archive's files, e.g. "LZMA2:24 BCJ 7zAES:19".
QString TestEncryption::methods(const QString &archive)
{
    QProcess p;
    p.start(SEVENZIP_7ZZ, {"l", "-slt", QString("-p") + kPassword, m_dir.filePath(archive)});
    p.waitForFinished(60000);
    QStringList found;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Method = "))
            found << line.mid(9).trimmed();
    found.removeDuplicates();
    return found.join(" | ");
}

void TestEncryption::initTestCase()
{
    QVERIFY(m_dir.isValid());
    auto add = [this](std::map<std::string, std::string> &set, const QString &root,
                      const QString &path, const QByteArray &data) {
        QVERIFY(writeFile(m_dir.filePath(root + '/' + path), data));
        set[path.toStdString()] = data.toStdString();
    };
    for (auto *set : {&m_tree, &m_text}) {
        const QString root = set == &m_tree ? "src" : "text";
        add(*set, root, "readme.txt", "a readme with a content marker: QUILLON-SECRET-TEXT\n");
        add(*set, root, "data/big.txt", lines(3 << 20)); // LZMA2 blocks with -mmt=4
        add(*set, root, "data/noise.bin", pseudoRandom(100 * 1024, 5));
        add(*set, root, QString::fromUtf8("données/中文.txt"), "names beyond ASCII\n");
    }
    // x86 code, so that 7zz picks its branch filters (BCJ, BCJ2 at -mx=9).
    add(m_tree, "src", "bin/app.exe", readFile(SEVENZIP_UNPACK));
    add(m_single, "single", "only.txt", lines(200000));
}

void TestEncryption::layouts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QStringList>("methods"); // each must appear in 7zz's listing
    QTest::addColumn<bool>("inPlace");        // folders or blocks written in place side by side, a
                                              // filtered folder beside the rest

    const QStringList encrypted{QString("-p") + kPassword, "-mhe=on"};
    auto row = [&](const char *tag, const char *source, const QStringList &switches,
                   const QStringList &methods, bool inPlace = false) {
        QTest::newRow(tag) << source << encrypted + switches << methods + QStringList{"7zAES"}
                           << inPlace;
    };
    // A header of one file is not compressed: its folder is AES alone.
    row("one file, LZMA2", "single", {"-m0=LZMA2", "-mx=5"}, {"LZMA2"});
    row("LZMA2, x86 files through BCJ", "src", {"-m0=LZMA2", "-mx=5"}, {"LZMA2", "BCJ"}, true);
    row("LZMA", "src", {"-m0=LZMA", "-mx=5"}, {"LZMA:"}, true);
    row("LZMA2 blocks side by side", "text", {"-m0=LZMA2", "-mx=1", "-md=64K", "-mmt=4"}, {"LZMA2"},
        true);
    row("LZMA2 blocks, x86 files through BCJ", "src", {"-m0=LZMA2", "-mx=1", "-md=64K", "-mmt=4"},
        {"LZMA2", "BCJ"}, true);
    row("BCJ over LZMA", "src", {"-m0=LZMA", "-mf=BCJ"}, {"BCJ", "LZMA:"});
    row("BCJ2", "src",
        {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2", "-mb0s2:3"},
        {"BCJ2"});
    row("BCJ2, call and jump stored", "src", {"-m0=BCJ2", "-m1=LZMA", "-mb0:1"}, {"BCJ2"});
    row("level 9: BCJ2 with LZMA2", "src", {"-mx=9"}, {"BCJ2", "LZMA2"});
    row("Copy, a folder per file", "src", {"-mx=0"}, {"Copy"}, true);
    row("solid off", "text", {"-m0=LZMA2", "-ms=off"}, {"LZMA2"}, true);
    row("header not compressed", "src", {"-m0=LZMA2", "-mhc=off"}, {"LZMA2"}, true);
    QTest::newRow("header in clear, data encrypted")
        << "src" << QStringList{QString("-p") + kPassword, "-mhe=off", "-m0=LZMA2"}
        << QStringList{"LZMA2", "7zAES"} << true;
}

// Every layout with the password, with the key derived beforehand, and with
// both; streamed and written in place.
void TestEncryption::layouts()
{
    QFETCH(QString, source);
    QFETCH(QStringList, switches);
    QFETCH(QStringList, methods);
    QFETCH(bool, inPlace);
    const std::string archive = make7z(source, switches, "layout.7z");
    QVERIFY(!archive.empty());
    const QString listed = this->methods("layout.7z");
    for (const QString &method : methods)
        QVERIFY2(listed.contains(method), qPrintable(listed));
    const auto &expected = source == "single" ? m_single : source == "text" ? m_text : m_tree;

    ArchiveKey both = derivedKey(kPassword);
    both.password = utf16(kPassword);
    const std::pair<const char *, ArchiveKey> keys[] = {{"password", passwordKey(kPassword)},
                                                        {"derived key", derivedKey(kPassword)},
                                                        {"both", both}};
    for (const auto &[keyName, key] : keys)
        for (Mode mode : {Mode::Streamed, Mode::InPlace}) {
            const Extracted out = extract(archive, key, mode);
            const QByteArray what =
                QByteArray(keyName) + (mode == Mode::InPlace ? ", in place" : ", streamed");
            QVERIFY2(out.error.ok(), (what + ": " + out.error.message().c_str()).constData());
            QVERIFY2(out.files == expected, what.constData());
            if (mode == Mode::InPlace)
                QVERIFY2((out.placed > 0) == inPlace, what.constData());
        }
}

void TestEncryption::keyChoice_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("password"); // empty: none
    QTest::addColumn<QByteArray>("keyPassword");
    QTest::addColumn<int>("keyCycles"); // -1: no key
    // The key given for the archive's salt and power is used as it is.
    QTest::newRow("right key, no password") << true << QByteArray() << QByteArray(kPassword) << 19;
    QTest::newRow("right key, wrong password")
        << true << QByteArray("wrong") << QByteArray(kPassword) << 19;
    QTest::newRow("wrong key, right password")
        << false << QByteArray(kPassword) << QByteArray("wrong") << 19;
    // A key for another power: the password's own key is derived.
    QTest::newRow("key for another power, right password")
        << true << QByteArray(kPassword) << QByteArray("wrong") << 18;
    QTest::newRow("password only") << true << QByteArray(kPassword) << QByteArray() << -1;
}

void TestEncryption::keyChoice()
{
    QFETCH(bool, opens);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, keyPassword);
    QFETCH(int, keyCycles);
    const std::string archive =
        make7z("single", {QString("-p") + kPassword, "-mhe=on", "-m0=LZMA2"}, "choice.7z");
    QVERIFY(!archive.empty());
    ArchiveKey key;
    if (keyCycles >= 0)
        key = derivedKey(keyPassword.constData(), unsigned(keyCycles));
    key.password = utf16(password.constData());
    const Extracted out = extract(archive, key, Mode::Streamed);
    QCOMPARE(out.error.ok(), opens);
    if (opens)
        QVERIFY(out.files == m_single);
}

void TestEncryption::refused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("password"); // empty: no key at all
    QTest::addColumn<QList<int>>("kinds");    // any of these

    const QByteArray right(kPassword);
    const QStringList plainHeader{QString("-p") + kPassword, "-mhe=off", "-m0=LZMA2"};
    const QStringList hidden{QString("-p") + kPassword, "-mhe=on", "-m0=LZMA2"};
    const auto bytes = [](const std::string &s) { return QByteArray::fromStdString(s); };
    const QByteArray withHeader = bytes(make7z("single", hidden, "hidden.7z"));
    const QByteArray withoutHeader = bytes(make7z("single", plainHeader, "plain.7z"));
    QVERIFY(!withHeader.isEmpty() && !withoutHeader.isEmpty());
    const QList<int> noKey{int(ErrorKind::NoKey)};
    // As damaged data is refused: garbage where LZMA data should be.
    const QList<int> damaged{int(ErrorKind::CrcMismatch), int(ErrorKind::Malformed),
                             int(ErrorKind::Truncated)};

    QTest::newRow("no key, header encrypted") << withHeader << QByteArray() << noKey;
    QTest::newRow("no key, header in clear") << withoutHeader << QByteArray() << noKey;
    QTest::newRow("wrong password, header encrypted")
        << withHeader << QByteArray("not the password") << damaged;
    QTest::newRow("wrong password, header in clear")
        << withoutHeader << QByteArray("not the password") << damaged;
    QTest::newRow("password one digit off")
        << withHeader << QByteArray(kPassword).replace(63, 1, "9") << damaged;
    // Damaged ciphertext: the packed data lies between the start header and
    // the header, which sits at the end.
    auto flipped = [](QByteArray archive, double where) {
        const auto at = int(32 + (archive.size() - 32 - 300) * where);
        archive[at] = char(archive[at] ^ 0x10);
        return archive;
    };
    for (double where : {0.0, 0.5, 0.99})
        QTest::addRow("ciphertext flipped at %d%%", int(where * 100))
            << flipped(withoutHeader, where) << right << damaged;
    // The encrypted header is the last packed stream, right before the
    // header that describes it.
    QByteArray header = withHeader;
    const int headerPos = 32 + int(qFromLittleEndian<quint64>(header.constData() + 12));
    header[headerPos - 20] = char(header[headerPos - 20] ^ 1);
    QTest::newRow("encrypted header flipped") << header << right << damaged;
}

// Refused with the expected kind, and no file delivered as complete.
void TestEncryption::refused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, password);
    QFETCH(QList<int>, kinds);
    for (Mode mode : {Mode::Streamed, Mode::InPlace}) {
        const Extracted out = extract(
            archive.toStdString(), password.isEmpty() ? ArchiveKey() : passwordKey(password), mode);
        QVERIFY2(out.error.failed(), "accepted");
        QVERIFY2(kinds.contains(int(out.error.kind)), out.error.message().c_str());
        QVERIFY(out.files.empty());
        // Neither the password nor the key is in what the error says.
        QVERIFY(!QByteArray::fromStdString(out.error.message()).contains(kPassword));
    }
}

// The key derivation against known values (SHA-256 of salt, UTF-16LE password
// and round number over 2^cycles rounds; 0x3F: no hashing).
void TestEncryption::derivation_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<QByteArray>("key"); // hex; empty: refused
    QTest::newRow("one round") << QByteArray("pw") << QByteArray() << 0
                               << QCryptographicHash::hash(QByteArray("p\0w\0", 4) +
                                                               QByteArray(8, 0),
                                                           QCryptographicHash::Sha256)
                                      .toHex();
    QByteArray rounds;
    for (int i = 0; i < 4; ++i)
        rounds += QByteArray("\x01\x02", 2) + QByteArray("a\0", 2) + char(i) + QByteArray(7, 0);
    QTest::newRow("four rounds, salt")
        << QByteArray("a") << QByteArray("\x01\x02", 2) << 2
        << QCryptographicHash::hash(rounds, QCryptographicHash::Sha256).toHex();
    QTest::newRow("no hashing") << QByteArray("ab") << QByteArray("\x07", 1) << 0x3F
                                << (QByteArray("\x07"
                                               "a\0b\0",
                                               5) +
                                    QByteArray(27, 0))
                                       .toHex();
    QTest::newRow("power 25 refused") << QByteArray("pw") << QByteArray() << 25 << QByteArray();
    QTest::newRow("power 62 refused") << QByteArray("pw") << QByteArray() << 62 << QByteArray();
}

void TestEncryption::derivation()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, cycles);
    QFETCH(QByteArray, key);
    std::array<std::uint8_t, kAesKeySize> out{};
    const bool ok = deriveAesKey(utf16(password.constData()),
                                 reinterpret_cast<const std::uint8_t *>(salt.constData()),
                                 std::size_t(salt.size()), unsigned(cycles), out);
    QCOMPARE(ok, !key.isEmpty());
    if (ok)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size())).toHex(),
                 key);
}

QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
