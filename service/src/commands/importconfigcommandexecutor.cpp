/*
 * Reads a settings file into a parameter list, hands the list to an inner set executor and reports
 * how that went. The request status decides first whether an import may start. The file name comes
 * from the first parameter record, the shared settings reader parses the file, and applySettings
 * runs the set executor and turns its result into a message and a return value. A second, separate
 * step can put the saved system inventory back into its page; it neither depends on the outcome of
 * the settings import nor alters it.
 */
#include "commands/importconfigcommandexecutor.h"

#include "commands/settingsfile.h"
#include "orv/controllerconstants.h"
#include "orv/exportconfigconstants.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QFileInfo>

namespace {

// QFileInfo::exists() follows links, so a link whose target is gone counts as missing. The extra
// isSymLink() test lets such a link through to the reader, and the user then gets the read error
// instead of "does not exist".
bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

}  // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                           const HIntentList& parameters,
                                                           CCommandExecutorSharedPtr setExecutor, bool importEverything,
                                                           bool zephranMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_parameters(parameters),
      m_setExecutor(std::move(setExecutor)), m_importEverything(importEverything), m_zephranMode(zephranMode)
{}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

// Three ways lead to permission: a status from the general list, a status from the self-update
// list while the self-update flag is set, or offline operation mode. An import during plain
// staging or installing is thus refused unless the agent is offline.
bool CImportConfigCommandExecutor::isCommandAllowed()
{
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const bool selfUpdate = m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    const QStringList duringSelfUpdate{kRequestStateStaged, kRequestStateScheduled, kRequestStateInstalling};
    const QStringList always{kRequestStateIdle,
                             kRequestStatePending,
                             kRequestStateStageFailed,
                             kRequestStateInstallFailed,
                             kRequestStateActivated,
                             kRequestStateActivateFailed,
                             kRequestStateInstalledPendingReboot};
    // With the status kRequestStateStaged, for example, the first test passes only if selfUpdate
    // is true, since that state is missing from the general list. Case is ignored in both lookups.
    if ((selfUpdate && duringSelfUpdate.contains(status, Qt::CaseInsensitive)) ||
        always.contains(status, Qt::CaseInsensitive))
        return true;
    // Offline mode permits the import whatever the status is, but it is not consulted when
    // m_zephranMode is set; there the two lists alone decide.
    if (!m_zephranMode &&
        sameText(m_koxInterface->getString(kNsSettings, SettingsMembers::kOperationMode), kOperationModeOffline))
        return true;
    printAndLog(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), false,
                true, 0, 0);
    return false;
}

// Looks at the first record alone, so FILENAME must come first. An empty list, a null record or
// another name gives an empty string, which execute() then reports as a file that does not exist.
QString CImportConfigCommandExecutor::fileName() const
{
    bool ok = false;
    if (m_parameters.isEmpty() || !m_parameters.first() ||
        m_parameters.first()->getStringValue(QStringLiteral("parameter_name"), ok) != QLatin1String("FILENAME"))
        return QString();
    return m_parameters.first()->getStringValue(QStringLiteral("parameter_value"), ok);
}

bool CImportConfigCommandExecutor::getParameterIndex(const QString& key, int& keyIndex) const
{
    keyIndex = SettingsFile::keyIndex(key);
    return keyIndex != -1;
}

bool CImportConfigCommandExecutor::validateParameter(int keyIndex, QString& value) const
{
    return SettingsFile::validateValue(keyIndex, value, m_silent);
}

bool CImportConfigCommandExecutor::readConfigFile(const QString& fileName, HIntentList& parameters,
                                                  QList<SettingsFile::SkippedValue>* skipped)
{
    // The user named the file: a link to a regular file is read.
    return SettingsFile::readSettings(fileName, true, m_silent, parameters, skipped);
}

// Static, with the reporter passed in, so that the import from the image can share it and still
// print through its own executor.
int CImportConfigCommandExecutor::applySettings(CCommandExecutor& reporter, CCommandExecutor& setExecutor,
                                                const HIntentList& parameters, bool valuesSkipped)
{
    // The list must be set before run(), because it is the only way the settings read from the
    // file reach the set executor here.
    setExecutor.setParameterList(parameters);
    const int result = setExecutor.run();
    // Skipped values change the result only when the set executor succeeded: 0 becomes
    // kValuesSkipped (2), while a result of 1 stays 1 and is reported as a plain failure.
    if (result == 0 && valuesSkipped) {
        reporter.printAndLog(QStringLiteral("Configuration settings imported except the skipped values"), false, true,
                             1, 0);
        return kValuesSkipped;
    }
    if (result == 0)
        reporter.printAndLog(QStringLiteral("Configuration settings imported successfully and will take effect during "
                                            "stage/deploy operation"),
                             false, true, 0, 0);
    else
        reporter.printAndLog(QStringLiteral("Failed to import configuration settings"), false, true, 1, 0);
    return result;
}

int CImportConfigCommandExecutor::execute()
{
    printAndLog(QStringLiteral("Importing configuration settings"), false, true, 0, 0);
    const QString file = fileName();
    int result = 1;
    HIntentList parameters;
    if (!existsOrIsLink(file)) {
        // The skipped list declared in the next condition stays in scope through the final else,
        // where it is both listed and passed on as a flag.
        printAndLog(QStringLiteral("Config file %1 does not exist in KPF").arg(file), false, true, 1, 0);
    } else if (QList<SettingsFile::SkippedValue> skipped; !readConfigFile(file, parameters, &skipped)) {
        printAndLog(QStringLiteral("Error while reading config file %1").arg(file), false, true, 1, 0);
    } else {
        // Each skipped value is reported before the rest is applied, so the user learns which
        // settings are still to be set by hand even if applying then fails.
        for (const SettingsFile::SkippedValue& value : skipped)
            printAndLog(QStringLiteral("Line %1 of %2 is skipped: the value \"%3\" of %4 begins with \"#\" or "
                                       "\"//\" and reads as a comment. Set it with orv -set")
                            .arg(value.line)
                            .arg(file, value.value, value.key),
                        false, true, 1, 0);
        result = applySettings(*this, *m_setExecutor, parameters, !skipped.isEmpty());
    }
    // Runs whatever happened above: with m_importEverything set and a missing settings file, the
    // inventory is still restored and the command still returns 1. The flag is read after the
    // settings were applied, not before.
    if (m_importEverything || m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate))
        restoreSystemInventory();
    return result;
}

void CImportConfigCommandExecutor::restoreSystemInventory()
{
    ORV_LOG_INFO(QStringLiteral("Importing system inventory content"));
    CZQToolsSystemInventoryNS inventory;
    // The page is written only after a complete read, since the && stops at the first failure. A
    // failure of either half is logged and goes no further, as this method returns nothing.
    if (importSystemInventory(inventory) == 0 && m_koxInterface->setZQToolsSystemInventoryNS(inventory) == 0)
        ORV_LOG_INFO(QStringLiteral("Successfully imported system inventory name space content"));
    else
        ORV_LOG_ERROR(QStringLiteral("Failed to import system inventory name space content"));
}

int CImportConfigCommandExecutor::importSystemInventory(CZQToolsSystemInventoryNS& record)
{
    const QString staging = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    const QString path = staging + QLatin1Char('/') + kExportedSystemInventoryFile;
    if (!QFileInfo::exists(path)) {
        ORV_LOG_ERROR(QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    // What root reads back into the page comes only from a folder of ours,
    // as a regular file of a bounded size.
    QString why;
    QByteArray bytes;
    // The folder is checked before the file in it is opened; the || keeps the read from happening
    // when that check fails. Both calls share why, so the log line carries the reason of the one
    // that refused.
    if (!CGlobal::checkStagingDirectory(staging, false, &why) ||
        !SettingsFile::readFile(path, false, bytes, why, kMaxInventoryBytes)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to read from %1: %2").arg(path, why));
        return 1;
    }
    const HSharedPtr read = CHIntent::fromJson(QString::fromUtf8(bytes));
    if (!read) {
        ORV_LOG_ERROR(QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    // These members describe the exported resource itself rather than the inventory, so they are
    // dropped before the content goes into the record that is written back.
    for (const QString& member :
         {kJsonType, kJsonOdataType, QStringLiteral("@odata.id"), QStringLiteral("@odata.context")})
        read->removeMember(member);
    // The parsed object is handled as a plain CHIntent, so the base class's assignment is named
    // explicitly to fill the base part of the typed record.
    record.CHIntent::operator=(*read);
    return 0;
}
