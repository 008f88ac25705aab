// The engine's input file and arguments: the content line by line, the TPM
// step that depends on the engine version, and the file that only ever
// lies on disk encrypted, its key going to the engine's standard input.
#include "engine/zqdqmadapter.h"

#include "crypto/cryptointerfacelinux.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/processstate.h"
#include "orv/updateengineconstants.h"
#include "pages/settingsmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QFile>

namespace Settings = SettingsMembers;

namespace {

// Compared as a number with m_dqmVersion: an engine below it gets an input file without the
// credentials section.
constexpr double kCredentialsMinimumVersion = 8.1;
// Operations are passed and compared as plain text, so these must stay equal to the names that
// stage(), install() and verify() hand to prepareRun(). Anything but "Deploy" is written as a dry
// run.
const QString kDeploy = QStringLiteral("Deploy");
const QString kVerify = QStringLiteral("Verify");
const QString kStage = QStringLiteral("Stage");

// An option counts as set when there are options, the read succeeds and the value is true.
// getBool() fills ok before the last operand tests it, so that order must stay.
bool optionSet(const HSharedPtr& options, const QString& name)
{
    bool ok = false;
    return options && options->getBool(name, ok) && ok;
}

// A line break in a value would add lines of its own to the file (a second
// SOURCEPATH, say): such a value stops the run, and only its key is named.
bool fitsOneLine(const QString& key, const QString& value)
{
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return true;
    // The password of the credentials section is checked here too, so the message must never take
    // the value itself.
    ORV_LOG_ERROR(QStringLiteral("The value of %1 holds a line break; the engine is not run").arg(key));
    return false;
}

// The installation options' lines; a verification takes only the choice of
// one kind of component.
QString optionLines(const QString& operation, const HSharedPtr& options)
{
    const bool softwareOnly = optionSet(options, Settings::kSoftwareOnly);
    const bool firmwareOnly = optionSet(options, Settings::kFirmwareOnly);
    QString lines;
    if (operation == kVerify) {
        // With both or neither set the two flags are equal and no line is added, so the
        // verification is not narrowed to one kind.
        if (softwareOnly != firmwareOnly)
            lines += softwareOnly ? QStringLiteral("\nSOFTWAREONLY=YES") : QStringLiteral("\nROMONLY=YES");
        return lines;
    }
    // Outside a verification both choices together become FORCEALL=YES. Each line brings its own
    // leading line break because the text before it ends without one: both choices plus rewrite
    // give "\nFORCEALL=YES\nREWRITE=YES".
    if (softwareOnly && firmwareOnly)
        lines += QStringLiteral("\nFORCEALL=YES");
    else if (softwareOnly)
        lines += QStringLiteral("\nSOFTWAREONLY=YES");
    else if (firmwareOnly)
        lines += QStringLiteral("\nROMONLY=YES");
    if (optionSet(options, Settings::kRewrite))
        lines += QStringLiteral("\nREWRITE=YES");
    if (optionSet(options, Settings::kDowngrade))
        lines += QStringLiteral("\nDOWNGRADE=YES");
    return lines;
}

bool versionAtLeast(const QString& version, double minimum)
{
    bool ok = false;
    // The whole text must be one number. "8.1" becomes the same double as the constant and passes,
    // "7.5" is too low, and an empty version does not parse and counts as too old.
    const double number = version.toDouble(&ok);
    return ok && number >= minimum;
}

}  // namespace

// A null text means that a value held a line break, and prepareRun() then stops before it touches
// the input file. A successful result holds at least SILENT=YES and SOURCEPATH, so it cannot be
// mistaken for that.
QString CZQDQMAdapter::prepareInputFileContents(const QString& operation)
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::prepareInputFileContents():%1\n")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    QString content;
    if (m_isDebranded) {
        // canonicalPath() is empty when the folder does not exist; the report folder then takes
        // its place.
        QString folder = orvState().g_tempDir.canonicalPath();
        ORV_LOG_INFO(QStringLiteral("Path for dqm debug log directory: %1").arg(folder));
        if (folder.isEmpty()) {
            ORV_LOG_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(m_reportDirectory));
            folder = m_reportDirectory;
        }
        if (!fitsOneLine(QStringLiteral("DEBUGLOGDIR"), folder))
            return QString();
        content += QStringLiteral("DEBUGLOGDIR=") + folder + QLatin1Char('\n');
    }
    if (!fitsOneLine(QStringLiteral("SOURCEPATH"), m_sourcePath) ||
        !fitsOneLine(QStringLiteral("REPORTDIR"), m_reportDirectory))
        return QString();
    content += QStringLiteral("SILENT=YES\nSOURCEPATH=") + m_sourcePath;

    const bool directDeploy = m_koxInterface && m_koxInterface->getBool(kNsSettings, Settings::kDirectDeploy);
    // Both dry runs ask for a combined report in m_reportDirectory, where readCombinedReport()
    // looks for it afterwards. A deployment gets at most the dependency line, and that only with
    // direct deploy set.
    if (operation != kDeploy)
        content += QStringLiteral("\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=") +
                   m_reportDirectory;
    else if (directDeploy)
        content += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    content +=
        optionLines(operation, m_koxInterface ? m_koxInterface->getHIntent(kNsSettings, Settings::kInstallationOptions)
                                              : HSharedPtr());

    // The credentials come after this line: they never reach a log.
    ORV_LOG_INFO(QStringLiteral("DQM input file content is %1").arg(content));
    if (!versionAtLeast(m_dqmVersion, kCredentialsMinimumVersion) || !m_koxAdapter)
        return content;
    QString user;
    QString password;
    m_koxAdapter->getVmoCredentials(user, password);
    if (!user.isEmpty() && !password.isEmpty()) {
        // From here on memory holds a password, so this way out wipes it first, which the earlier
        // returns have no need to do.
        if (!fitsOneLine(kInputVmoUsername, user) || !fitsOneLine(kInputVmoPassword, password)) {
            CGlobal::wipeText(password);
            CGlobal::wipeText(content);
            return QString();
        }
        // The content has no line break at its end: the first of the two closes the last option
        // line, the second leaves a blank line before the section.
        content += QStringLiteral("\n\n") + kInputTargetsSection + QLatin1Char('\n') + kInputHostLocalhost +
                   QLatin1Char('\n') + kInputUseCurrentCredential + QLatin1Char('\n') + kInputVmoUsername +
                   QLatin1Char('=') + user + QLatin1Char('\n') + kInputVmoPassword + QLatin1Char('=') + password +
                   QLatin1Char('\n') + kInputEndSection;
        ORV_LOG_INFO(
            QStringLiteral("Additional information required by DQM to run in Vmo High Security Mode is added"));
    }
    CGlobal::wipeText(password);
    return content;
}

void CZQDQMAdapter::addTpmBypassOption(QStringList& arguments, QString& inputText)
{
    // 0: a TPM is enabled and present.
    if (!m_koxAdapter || m_koxAdapter->getTpmState() != 0)
        return;
    ORV_LOG_INFO(QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM version %1 ").arg(m_dqmVersion), LogDestination::Service);
    // The versions are matched as exact text: "7.4" takes an argument, "7.5" a line in the input
    // file, and any other version the ignore option.
    if (m_dqmVersion == QLatin1String("7.4")) {
        arguments << kDqmTpmBypassOption;
    } else if (m_dqmVersion == QLatin1String("7.5")) {
        ORV_LOG_INFO(QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // This line ends with its own break because prepareRun() puts the content after it, giving
        // "TPMBYPASS=YES\nSILENT=YES" when no debug folder line comes first.
        inputText += QStringLiteral("TPMBYPASS=YES\n");
    } else {
        arguments << kDqmIgnoreTpmOption;
    }
}

void CZQDQMAdapter::addOperationArguments(QStringList& arguments, const QString& inputFile, const QString& operation)
{
    if (operation == kStage)
        arguments << kDqmOverrideDbOption;
    else if (operation == kDeploy && m_koxInterface && m_koxInterface->getBool(kNsSettings, Settings::kIgnoreWarnings))
        arguments << kDqmIgnoreWarningsOption;
    // Option and path are two separate list entries, so a space in the path needs no quoting.
    arguments << kDqmInputFileEncOption << inputFile;
}

// Returns 0 on success, with the encrypted file on disk and its key in the last parameter;
// prepareRun() takes any other value as a failure. The key is later written to the engine's
// standard input by runZQDQM().
int CZQDQMAdapter::encryptInputFile(const QString& content, const QString& filePath, QString& key)
{
    CCryptoInterfaceLinux crypto(16);
    int result = crypto.generateKey(CCryptoInterface::kSessionKey);
    if (result != 0)
        return result;
    QString cipherText;
    result = crypto.encryptData(content, cipherText);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to encrypt DQM input file"));
        return result;
    }
    // Made anew for root alone: a link or file planted at the name is not
    // written through.
    if (!CGlobal::writeNewFile(filePath, cipherText.toUtf8(), 0600)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to create the encrypted DQM input file"));
        return 1;
    }
    result = crypto.exportKey(CCryptoInterface::kSessionKey, key, false);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to export the key used to encrypt DQM input file"));
        // Without the exported key the engine could not read this file, so it is not left behind.
        QFile::remove(filePath);
    }
    return result;
}
