/*
 * Reduces the host tool's console text to one code and one message identifier, held as a pair
 * until getResult hands them out. Software output goes through three steps that share members: the
 * first line becomes the header, the remaining lines become attributes or one error text depending
 * on that header, and the last step picks the outcome from them. Firmware output skips all of that
 * and takes its code from a single pattern match. Text that fits no known form ends as
 * kNotUnderstood, with the whole output logged.
 */
#include "install/esxclioutputparser.h"

#include "orv/log.h"
#include "orv/resultmessageconstants.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The header lines the parser knows, by the kind of block they open.
constexpr qint32 kResultBlockWithColon = 0;
constexpr qint32 kResultBlock = 1;
constexpr qint32 kInstallationError = 2;
constexpr qint32 kDependencyError = 3;

const QString kResultHeaderWithColon = QStringLiteral("Installation Result:");
const QString kResultHeader = QStringLiteral("Installation Result");

}  // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
{
    // Lookups in this hash are exact and case-sensitive, so a header has to match in letter case
    // once its whitespace is simplified. Both result spellings lead to the same handling in
    // parseMessage.
    m_knownHeaders.insert(kResultHeaderWithColon, kResultBlockWithColon);
    m_knownHeaders.insert(kResultHeader, kResultBlock);
    m_knownHeaders.insert(QStringLiteral("[InstallationError]"), kInstallationError);
    m_knownHeaders.insert(QStringLiteral("[DependencyError]"), kDependencyError);
}

int CEsxcliOutputParser::parse(const QString& output, int componentType)
{
    m_parsed = true;
    // Replaces whatever an earlier parse decided. An unknown component type leaves this pair
    // standing, so getResult then succeeds with 100 and the update-failed text.
    setOutcome(kUndecided, kMsgIdUpdateFailed);
    m_output = output.trimmed();
    if (componentType == kSoftwareOutput) {
        // The order matters: parseAttributes reads the header that checkHeader stores, and
        // parseMessage reads the header together with the attributes or error text.
        checkHeader();
        parseAttributes();
        parseMessage();
        return 0;
    }
    if (componentType == kFirmwareOutput) {
        parseExitStatus();
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("ESXCLI console output from an unknown component type is provided"));
    return 1;
}

int CEsxcliOutputParser::getResult(int& code, QString& text) const
{
    if (!m_parsed)
        return 1;
    code = m_resultCode;
    text = m_resultText;
    return 0;
}

// Emptying the attributes matters when a parser is reused, because a result block inserts into the
// hash without clearing it first.
void CEsxcliOutputParser::reset()
{
    m_header.clear();
    m_attributes.clear();
    m_errorText.clear();
    m_parsed = false;
}

void CEsxcliOutputParser::setResultCode(int code, QString& text)
{
    m_resultCode = code;
    resultCodeToString();
    text = m_resultText;
}

// Codes 2 and 3 share one text, and 4, 7 and other unlisted values fall to update failed. Outcomes
// stored through setOutcome bring their own text, which can differ from this table: an unchanged
// host gets code 2 with the success text.
void CEsxcliOutputParser::resultCodeToString()
{
    switch (m_resultCode) {
    case 0:
        m_resultText = kMsgIdSuccess;
        break;
    case 1:
        m_resultText = kMsgIdSystemResetRequired;
        break;
    case 2:
    case 3:
        m_resultText = kMsgIdAlreadyUpToDate;
        break;
    case 5:
        m_resultText = kMsgIdUpdateCancelled;
        break;
    case kDependencyFailure:
        m_resultText = kMsgIdUpdateDependencyFailure;
        break;
    case kUndecided:
        m_resultText = kMsgIdInternalError;
        break;
    default:
        m_resultText = kMsgIdUpdateFailed;
        break;
    }
}

void CEsxcliOutputParser::checkHeader()
{
    // The output is already trimmed, so leading blank lines cannot be taken for the header;
    // simplified also drops a carriage return at the line's end. Empty output gives an empty
    // header, which is unknown.
    m_header = m_output.section(QLatin1Char('\n'), 0, 0).simplified();
    if (m_knownHeaders.contains(m_header))
        return;
    setOutcome(kNotUnderstood, kMsgIdUpdateFailed);
    logUnknown(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
}

void CEsxcliOutputParser::parseAttributes()
{
    QStringList lines = m_output.split(QLatin1Char('\n'));
    // Splitting even an empty string yields one element, so there is always a first line to drop.
    lines.removeFirst();
    const bool resultBlock = m_header.compare(kResultHeaderWithColon, Qt::CaseInsensitive) == 0 ||
                             m_header.compare(kResultHeader, Qt::CaseInsensitive) == 0;
    if (!resultBlock) {
        // Joining and simplifying turns line breaks into single spaces, so a known phrase that the
        // tool wrapped over two lines is still found by decideError.
        m_errorText = lines.join(QLatin1Char('\n')).simplified();
        m_attributes.clear();
        return;
    }
    for (const QString& raw : lines) {
        const QString line = raw.simplified();
        const QStringList parts = line.split(QLatin1Char(':'));
        if (parts.size() < 2) {
            ORV_LOG_INFO(QStringLiteral("Ignoring line [%1]").arg(line));
            continue;
        }
        // A colon inside the value is part of it.
        m_attributes.insert(parts.first().simplified(), parts.mid(1).join(QLatin1Char(':')).simplified());
    }
    m_errorText.clear();
}

void CEsxcliOutputParser::parseMessage()
{
    // An unknown header was already given its outcome and logged by checkHeader; returning here
    // keeps that.
    const auto known = m_knownHeaders.constFind(m_header);
    if (known == m_knownHeaders.cend())
        return;
    switch (known.value()) {
    case kResultBlockWithColon:
    case kResultBlock: {
        const QString message = m_attributes.value(QStringLiteral("Message"));
        const bool reboot =
            m_attributes.value(QStringLiteral("Reboot Required")).compare(QLatin1String("true"), Qt::CaseInsensitive) ==
            0;
        const auto mentions = [&message](const char* phrase) {
            return message.contains(QLatin1String(phrase), Qt::CaseInsensitive);
        };
        // Tested before the success phrases, so a message holding both counts as unchanged.
        // "Reboot Required: true" turns either case into code 1; a missing attribute reads as
        // empty and means no reboot. A missing message matches no phrase and ends as 7.
        if (mentions("Host is not changed"))
            setOutcome(reboot ? 1 : 2, reboot ? kMsgIdSystemResetRequired : kMsgIdSuccess);
        else if (mentions("Operation finished successfully") || mentions("update completed successfully"))
            setOutcome(reboot ? 1 : 0, reboot ? kMsgIdSystemResetRequired : kMsgIdSuccess);
        else {
            setOutcome(kNotUnderstood, kMsgIdUpdateFailed);
            logUnknown(
                QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
        }
        break;
    }
    case kInstallationError:
        // An untrusted signer gets 100, which is not among the codes worthRetrying accepts, while
        // the text still names the invalid file.
        decideError("Could not find a trusted signer", kUndecided, kMsgIdUpdateInvalidFile,
                    QStringLiteral("ESXCLI console output has an unknown installation error"));
        break;
    case kDependencyError:
        decideError("change the host acceptance level", kDependencyFailure, kMsgIdUpdateDependencyFailure,
                    QStringLiteral("ESXCLI console output has an unknown dependency error"));
        break;
    default:
        break;
    }
}

void CEsxcliOutputParser::parseExitStatus()
{
    // Finds the first match anywhere in the output. For "Exit Status: 3" the part after the colon
    // is " 3", trimmed to 3, and the table then gives the already-up-to-date text.
    static const QRegularExpression exitStatus(QStringLiteral("Exit Status: ([0-9])"));
    const QRegularExpressionMatch match = exitStatus.match(m_output);
    if (match.hasMatch()) {
        // One digit only: a status of two digits gives its first.
        m_resultCode = match.captured(0).section(QLatin1Char(':'), 1, 1).trimmed().toInt();
    } else {
        m_resultCode = kNotUnderstood;
        logUnknown(QStringLiteral("ESXCLI console output does not have exit status"));
    }
    resultCodeToString();
}

// An error block holding its one known phrase, or one not understood.
void CEsxcliOutputParser::decideError(const char* phrase, int code, const QString& text, const QString& unknown)
{
    if (m_errorText.contains(QLatin1String(phrase), Qt::CaseInsensitive)) {
        setOutcome(code, text);
        return;
    }
    setOutcome(kNotUnderstood, kMsgIdUpdateFailed);
    logUnknown(unknown);
}

void CEsxcliOutputParser::setOutcome(int code, const QString& text)
{
    m_resultCode = code;
    m_resultText = text;
}

// What was missing, then the whole output for whoever reads the log.
void CEsxcliOutputParser::logUnknown(const QString& error) const
{
    ORV_LOG_ERROR(error);
    ORV_LOG_INFO(QStringLiteral("ESXCLI console output is : %1").arg(m_output));
}
