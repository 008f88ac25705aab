/*
 * Asks the platform for the Vmo security state, the Vmo firmware version and the presence of a
 * TPM, and answers with result codes instead of exceptions. In all three functions 0 is the good
 * answer and 1 the other, so a result must not be read as a boolean.
 */
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "orvctl/smbios.h"
#include "orvctl/vmo.h"
#include "rest/redfishlib.h"

#include <QRegularExpression>

int CRedfishLib::getVmoSecurityState(QString& state, TREL::Channel* channel)
{
    switch (Vmo::GetSecurityState(channel)) {
    case 3:
        state = QStringLiteral("Production");
        ORV_LOG_INFO(QStringLiteral("Vmo is in Production mode"));
        break;
    case 4:
        state = QStringLiteral("High Security");
        ORV_LOG_INFO(QStringLiteral("Vmo is in High Security mode"));
        break;
    case 5:
        state = QStringLiteral("FIPS");
        ORV_LOG_INFO(QStringLiteral("Vmo is in FIPS mode"));
        break;
    case 6:
        state = QStringLiteral("CNSA");
        ORV_LOG_INFO(QStringLiteral("Vmo is in CNSA mode"));
        break;
    default:
        // state keeps what the caller passed in, so an unknown mode gives 1 only when that string
        // came in empty.
        ORV_LOG_INFO(QStringLiteral("Security State in Vmo is unknown"));
    }
    return state.isEmpty() ? 1 : 0;
}

int CRedfishLib::getVmoFirmwareVersion(uint& generation, float& version, TREL::Channel* channel)
{
    const zqsrv::String text = Vmo::GetFirmwareVersionString(channel);
    if (text.IsEmpty())
        return 1;
    static const QRegularExpression pattern(kVmoVersionRegex);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(text.Data(), int(text.Length())));
    if (!match.hasMatch()) {
        ORV_LOG_WARN(QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    // The first capture is the generation and the second the version. Both are written only after
    // a match, so the caller's values survive a return of 1.
    generation = match.captured(1).toUInt(nullptr, 10);
    version = match.captured(2).toFloat();
    return 0;
}

int CRedfishLib::getTpmState()
{
    return zqsrv::IsTpmEnabledAndPresent() ? 0 : 1;
}
