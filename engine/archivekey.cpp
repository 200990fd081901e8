/*
 * Derives the archive's AES key by hashing the salt, the password and an 8-byte round counter
 * 2^cyclesPower times into a single SHA-256, and makes a one-job password from 32 random bytes,
 * shown as 64 hex characters.
 */
#include "archivekey.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace quillon {

QByteArray deriveArchiveKey(const QString &password, const QByteArray &salt, int cyclesPower)
{
    QByteArray round = salt;
    for (const QChar c : password) {
        round.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    }
    const qsizetype counterAt = round.size();
    round.append(8, '\0');
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Cycle power 19 gives 524288 hash updates.
    const quint64 rounds = quint64(1) << cyclesPower;
    for (quint64 i = 0; i < rounds; ++i) {
        for (int b = 0; b < 8; ++b) {
            // Rewritten in place each round, low byte first: round 258 puts 02 01 00 00 00 00 00
            // 00 at the buffer's end.
            round[counterAt + b] = char((i >> (8 * b)) & 0xFF);
        }
        sha.addData(round);
    }
    return sha.result();
}

ArchiveKey makeArchiveKey()
{
    quint32 random[8];
    QRandomGenerator::system()->fillRange(random);
    ArchiveKey key;
    key.password = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
    key.cyclesPower = 19;
    key.key = deriveArchiveKey(key.password, key.salt, key.cyclesPower);
    return key;
}

} // namespace quillon
