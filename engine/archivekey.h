// The key of an encrypted archive: a password made for one job and the AES
// key the archiver derives from it, so the output's module need not derive it
// at every start. Never logged.
#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

struct ArchiveKey
{
    QString password; // given to the archiver (-p)
    QByteArray salt;  // the salt and cycle power `key` was derived for
    int cyclesPower = 0;
    QByteArray key; // 32 bytes
};

// The archiver's derivation of the AES-256 key: SHA-256 over 2^cyclesPower
// rounds of salt, the password in UTF-16LE and the round number (8 bytes,
// little-endian).
QByteArray deriveArchiveKey(const QString &password, const QByteArray &salt, int cyclesPower);

// A random 64-character password and its key for what the archiver's
// encoder writes: no salt, cycle power 19.
ArchiveKey makeArchiveKey();

} // namespace quillon
