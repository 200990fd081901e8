// The run options record: what the packer writes the module reads back, and
// damaged records are refused with their kind.
#include "runoptions.h"

#include <QtTest>

using namespace quillon;

// Needed so ErrorKind can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(quillon::ErrorKind)

namespace {

// Builds a record with the encrypted and keep-extracted flags, a nine-character password, 19 key
// cycles and a 32-byte key of 0xA5 bytes.
RunOptions encrypted()
{
    RunOptions options;
    options.flags = RunFlagEncrypted | RunFlagKeepExtracted;
    options.password = u"k3yK3Yk3y";
    options.keyCycles = 19;
    options.key.assign(32, 0xA5);
    return options;
}

QByteArray bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

class TestRunOptions : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void refused_data();
    void refused();
};

void TestRunOptions::roundTrip()
{
    // Each options value is a copy, so the salt can be added to the encrypted one.
    for (RunOptions options : {RunOptions(), encrypted()}) {
        // Only the encrypted record gets a salt; the default record must round-trip with an empty
        // one.
        if (options.encrypted())
            options.keySalt = {1, 2, 3};
        const std::vector<std::uint8_t> bytes = encodeRunOptions(options);
        QVERIFY(!bytes.empty());
        RunOptions back;
        // Decoding must succeed and return every field the encoder was given.
        QVERIFY(decodeRunOptions(bytes.data(), bytes.size(), back).ok());
        QCOMPARE(back.flags, options.flags);
        QVERIFY(back.password == options.password);
        QCOMPARE(back.keyCycles, options.keyCycles);
        QVERIFY(back.keySalt == options.keySalt);
        QVERIFY(back.key == options.key);
    }
    // The defaults are eight bytes.
    QCOMPARE(bytesOf(encodeRunOptions(RunOptions())), QByteArray("QRUN\x01\x00\x00\x00", 8));

    // What cannot be written is refused at once.
    RunOptions bad = encrypted();
    // An encrypted record without a password cannot be written, so the encoder returns no bytes.
    bad.password.clear();
    QVERIFY(encodeRunOptions(bad).empty());
    bad = encrypted();
    // A 16-byte key is refused where encrypted() sets 32 bytes.
    bad.key.resize(16);
    QVERIFY(encodeRunOptions(bad).empty());
    bad = RunOptions();
    // 0x80 is a flag outside those the encoder writes, so it returns no bytes.
    bad.flags = 0x80;
    QVERIFY(encodeRunOptions(bad).empty());
}

void TestRunOptions::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quillon::ErrorKind>("kind");

    const QByteArray good = bytesOf(encodeRunOptions(encrypted()));
    // Empty input counts as Truncated, not Malformed.
    QTest::newRow("empty") << QByteArray() << ErrorKind::Truncated;
    QTest::newRow("bad magic") << QByteArray("QRUX\x01\x00\x00\x00", 8) << ErrorKind::Malformed;
    QTest::newRow("version 2") << QByteArray("QRUN\x02\x00\x00\x00", 8) << ErrorKind::Unsupported;
    // The rows change byte 4 (the version) or byte 6 (the flags). 0x04 is a flag the decoder does
    // not know, while 0x02 alone says encrypted with nothing following.
    QTest::newRow("unknown flag") << QByteArray("QRUN\x01\x00\x04\x00", 8)
                                  << ErrorKind::Unsupported;
    QTest::newRow("encrypted, nothing more")
        << QByteArray("QRUN\x01\x00\x02\x00", 8) << ErrorKind::Truncated;
    // The two bytes after the 8-byte header are read here as the password length. 0 is refused,
    // and so is 0x0101 = 257 in little-endian order.
    QTest::newRow("empty password")
        << QByteArray("QRUN\x01\x00\x02\x00\x00\x00", 10) << ErrorKind::Malformed;
    QTest::newRow("password too long")
        << QByteArray("QRUN\x01\x00\x02\x00\x01\x01", 10) << ErrorKind::Malformed;
    // Dropping the last byte of a valid encrypted record must report Truncated.
    QTest::newRow("key cut short") << good.left(good.size() - 1) << ErrorKind::Truncated;
    // One byte past the end is Malformed: the record must end exactly where its fields do.
    QTest::newRow("a byte too many") << good + '\0' << ErrorKind::Malformed;
    QByteArray longSalt = good;
    // Index 29 is 8 header bytes + 2 length bytes + 18 bytes for the nine UTF-16 units of the
    // password + 1. The row takes that byte as the salt's length, and 17 is too long.
    longSalt[8 + 2 + 2 * 9 + 1] = 17;
    QTest::newRow("salt too long") << longSalt << ErrorKind::Malformed;
}

void TestRunOptions::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quillon::ErrorKind, kind);
    RunOptions options;
    const Error e = decodeRunOptions(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                     std::uint64_t(bytes.size()), options);
    QCOMPARE(e.kind, kind);
}

QTEST_GUILESS_MAIN(TestRunOptions)
#include "tst_runoptions.moc"
