// The host package tool's console output and the uptime number of
// "esxcli system stats uptime get": no crash, no hang. The first byte picks
// the component type (0, 1 or another) or the uptime. A parse of a known
// type returns 0 and gives a pair of the parser's tables, another type 1 and
// the undecided outcome; a parse after a reset gives what a fresh parser
// gives; an uptime read as true has a boot time after 1970 and before now.
#include "fuzzinput.h"
#include "install/esxclioutputparser.h"
#include "orv/globalsystem.h"

#include <QDateTime>
#include <QList>
#include <QPair>

namespace {

constexpr qint64 kNowMs = 1766833200000;  // 2025-12-27T11:00:00Z

// The outcomes of a software installation's output, code and text together.
bool isSoftwareOutcome(int code, const QString& text)
{
    static const QList<QPair<int, QString>> outcomes = {
        {0, QStringLiteral("Success")},      {1, QStringLiteral("SystemResetRequired")},
        {2, QStringLiteral("Success")},      {6, QStringLiteral("UpdateDependencyFailure")},
        {7, QStringLiteral("UpdateFailed")}, {100, QStringLiteral("UpdateInvalidFile")}};
    return outcomes.contains(qMakePair(code, text));
}

// The code-to-text table, written again on its own.
QString tableText(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Success");
    case 1:
        return QStringLiteral("SystemResetRequired");
    case 2:
    case 3:
        return QStringLiteral("AlreadyUpToDate");
    case 5:
        return QStringLiteral("UpdateCancelled");
    case 6:
        return QStringLiteral("UpdateDependencyFailure");
    default:
        return QStringLiteral("UpdateFailed");
    }
}

void checkUptime(const QString& text)
{
    QDateTime boot;
    if (!CGlobal::bootTimeFromUptime(text, kNowMs, boot))
        return;
    if (!boot.isValid() || boot.toMSecsSinceEpoch() <= 0 || boot.toMSecsSinceEpoch() > kNowMs - 1000)
        orvfuzz::fail("an uptime read as true with a boot time out of range", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const QString text = orvfuzz::text(data + 1, size - 1);
    const int mode = data[0] & 3;
    if (mode == 3) {
        checkUptime(text);
        return 0;
    }
    static const int kOtherTypes[] = {-1, 2, 3, 100};
    const int type = mode < 2 ? mode : kOtherTypes[(data[0] >> 2) & 3];

    // One parser for the whole run keeps what every input before left.
    static CEsxcliOutputParser reused;
    reused.reset();
    const int reusedParse = reused.parse(text, type);
    CEsxcliOutputParser fresh;
    const int freshParse = fresh.parse(text, type);
    int code = -1, reusedCode = -1;
    QString outcome, reusedOutcome;
    if (fresh.getResult(code, outcome) != 0 || reused.getResult(reusedCode, reusedOutcome) != 0)
        orvfuzz::fail("no result after a parse", text);
    if (reusedParse != freshParse || reusedCode != code || reusedOutcome != outcome)
        orvfuzz::fail("a parse after a reset differs from a fresh parser's", text);
    if (type == CEsxcliOutputParser::kSoftwareOutput) {
        if (freshParse != 0 || !isSoftwareOutcome(code, outcome))
            orvfuzz::fail("a software output outside the tables", text + QStringLiteral(" -> ") + outcome);
    } else if (type == CEsxcliOutputParser::kFirmwareOutput) {
        if (freshParse != 0 || code < 0 || code > 9 || outcome != tableText(code))
            orvfuzz::fail("an exit status outside the table", text + QStringLiteral(" -> ") + outcome);
    } else if (freshParse != 1 || code != 100 || outcome != QStringLiteral("UpdateFailed")) {
        orvfuzz::fail("another component type with an outcome", text);
    }
    return 0;
}
