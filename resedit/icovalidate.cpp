/*
 * Checks ICO bytes with the ico module's checker, always logs the checker's message, and accepts
 * the data only when the verdict is Ok.
 */
#include "resedit.h"

#include "ico.h"

namespace quillon {

bool validateIcoData(const QByteArray &data, const LogLine &log)
{
    const quillon::ico::CheckResult result =
        quillon::ico::checkIco(reinterpret_cast<const std::uint8_t *>(data.constData()),
                               static_cast<std::uint64_t>(data.size()));
    log(QString::fromStdString(quillon::ico::checkMessage(result)));
    return result.verdict == quillon::ico::Verdict::Ok;
}

} // namespace quillon
