/*
 * Reads the agent's settings through the KOX interface and writes them as KEY and value blocks to
 * a settings file that can be imported again. execute picks the file name, gathers the blocks
 * together with a readable listing, and only then lets SettingsFile::text and writeFile produce
 * the file. A backup is written under a folder lock, a user's export through the stricter export
 * checks. For a self-update or a full export, internal state goes into the same file and the
 * system inventory into a second one in the staging directory.
 */
#include "commands/exportconfigcommandexecutor.h"

#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/exportconfigconstants.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/privatefile.h"
#include "orv/processstate.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Width of both listing columns. Longer texts are not cut, they only push the line out.
constexpr int kListingWidth = 50;
// A backup takes milliseconds; a writer that holds the lock for longer than
// this is stuck, and the backup goes ahead without its clean-up.
constexpr int kBackupLockAttempts = 50;
// With 50 attempts this makes a wait of about five seconds at most.
constexpr int kBackupLockPauseMs = 100;

// The backups of one folder are written one at a time, each under an
// exclusive flock on the folder, so the temporary files found while it is
// held were left by a writer killed before its rename, never by one at work.
class BackupFolderLock
{
public:
    // Takes the lock, or gives up and leaves held() false; it does not throw for a failed lock.
    // O_NOFOLLOW refuses a folder that is itself a link, and O_CLOEXEC keeps a started program
    // from inheriting the descriptor and with it the lock. If the open fails, the loop is not
    // entered.
    explicit BackupFolderLock(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        // A requested stop of the service ends the wait early instead of using up all attempts.
        for (int attempt = 0; m_fd >= 0 && attempt < kBackupLockAttempts && !orvState().g_stopRequested; ++attempt) {
            // Non-blocking, so that the attempt limit and the stop request can take effect between
            // tries.
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            // Another holder or an interrupting signal is worth a new try; any other error would
            // not go away by waiting.
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            CClock::current()->sleepMs(kBackupLockPauseMs, CClock::Purpose::General);
        }
    }
    // Closing the descriptor also releases the flock, so the lock lasts as long as this object.
    ~BackupFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and could drop the lock early.
    BackupFolderLock(const BackupFolderLock&) = delete;
    BackupFolderLock& operator=(const BackupFolderLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The words of the record's bool members that are present and true, in
// order, joined by ","; "None" for none.
QString wordList(const CHIntent& record, const std::initializer_list<std::pair<QString, const char*>>& members)
{
    QStringList words;
    bool ok = false;
    // The value is read first because that call sets ok, which tells a missing member from a
    // present one. REWRITE and FIRMWARE true with the others false or missing gives
    // "REWRITE,FIRMWARE".
    for (const auto& m : members)
        if (record.getBoolValue(m.first, ok) && ok)
            words.append(QLatin1String(m.second));
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool serviceMode, bool silent, bool isBackup,
                                                           CKOXInterface* koxInterface, const HIntentList& parameters,
                                                           bool exportEverything)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_isBackup(isBackup), m_exportEverything(exportEverything),
      m_parameters(parameters)
{}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

// The name holds the local date, day first, and the time to the second, so two exports within one
// second get the same name. The file lies in the program's own folder.
QString CExportConfigCommandExecutor::defaultFileName()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
    return orvState().g_applicationDir.absolutePath() + QLatin1Char('/') + kExportConfigFilePrefix + QLatin1Char('_') +
           now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') + now.toString(QStringLiteral("HH-mm-ss")) +
           QStringLiteral(".dat");
}

// Looks at the first parameter alone. No parameters, a null record, another name or an empty value
// all give an empty string, which execute takes as a request for the default name.
QString CExportConfigCommandExecutor::namedFile() const
{
    bool ok = false;
    if (!m_parameters.isEmpty() && m_parameters.first() &&
        m_parameters.first()->getStringValue(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME"))
        return m_parameters.first()->getStringValue(QStringLiteral("parameter_value"), ok);
    return QString();
}

bool CExportConfigCommandExecutor::writeFile(const QString& file, const QString& text, QString& why) const
{
    // The text ends at the first NUL character: "ab", NUL, "cd" is written as "ab".
    const int nul = text.indexOf(QChar(0));
    const QByteArray content = (nul < 0 ? text : text.left(nul)).toUtf8();
    // A backup goes to the program's own folders under a name it chose; a
    // user's file only where the user may send root's writes.
    if (m_isBackup) {
        // Must live until writeNewFile has returned. Released earlier, another backup could take
        // the lock and remove this one's temporary file as stale.
        const BackupFolderLock lock(QFileInfo(file).absolutePath());
        if (lock.held()) {
            const int stale = CPrivateFile::removeStaleParts(file);
            if (stale > 0)
                ORV_LOG_INFO(QStringLiteral("Removed %1 stale part files of %2").arg(stale).arg(file));
        } else {
            ORV_LOG_WARN(
                QStringLiteral("The backup folder of %1 could not be locked; stale part files stay").arg(file));
        }
        // Reached with or without the lock: a missed clean-up does not stop the backup. This path
        // leaves why empty, so a failed backup is reported without a reason.
        return CGlobal::writeNewFile(file, content);
    }
    // The third argument tells whether the user named the file or the default name is used.
    return CGlobal::writeExportFile(file, content, !namedFile().isEmpty(), &why);
}

// A backup made during a self-update leaves the internal state out, unless everything was asked
// for; a normal export during a self-update includes it.
bool CExportConfigCommandExecutor::writesInternalState(bool isSelfUpdate) const
{
    return m_exportEverything || (isSelfUpdate && !m_isBackup);
}

// The block keeps the value as read, while the listing shows it in the form SettingsFile writes. A
// null listingName adds the block without a listing line. "Mode" is padded with 46 dots to fill
// its 50 columns. Both texts go into one arg call, so a "%1" inside a value is not taken for a
// placeholder.
void CExportConfigCommandExecutor::appendBlock(QList<SettingsFile::Block>& blocks, QString& listing, const QString& key,
                                               const QString& value, const char* listingName)
{
    blocks.append({key, value});
    if (listingName)
        listing += QStringLiteral("%1:  %2\n")
                       .arg(QString::fromLatin1(listingName).leftJustified(kListingWidth, QLatin1Char('.')),
                            SettingsFile::writtenValue(value).leftJustified(kListingWidth, QLatin1Char(' ')));
}

void CExportConfigCommandExecutor::appendInternalState(QList<SettingsFile::Block>& blocks, bool isSelfUpdate)
{
    CKOXInterface& kox = *m_koxInterface;
    // Stands in for the listing that appendBlock asks for; it stays empty because no listing name
    // is passed below.
    QString none;
    QString uri = kox.getString(kNsSettings, SettingsMembers::kUriBaseline);
    // Changes uri in place, so it must come before the table below copies it; otherwise the
    // credentials in the address would end up in the exported file.
    CGlobal::maskUriCredentials(uri);
    const std::pair<QString, QString> internal[] = {
        {QStringLiteral("ISSELFUPDATE"), boolText(isSelfUpdate)},
        {QStringLiteral("ORVCOMPNAME"), kox.getString(kNsZqOrv, ZqOrvMembers::kOrvCompName)},
        {QStringLiteral("SELFUPDATESTATUS"), kox.getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus)},
        {QStringLiteral("OPERATIONREQUESTOR"), kox.getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor)},
        {QStringLiteral("ZQDQMPID"), QString::number(kox.getInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid))},
        {QStringLiteral("REQUESTSTATUS"), kox.getString(kNsSettings, SettingsMembers::kRequestStatus)},
        {QStringLiteral("BASELINEVERSION"), kox.getString(kNsSettings, SettingsMembers::kUriBaselineVersion)},
        {QStringLiteral("BASELINEURI"), uri},
        {QStringLiteral("INSTALLSTAGEOCCURREDMODE"),
         kox.getString(kNsSettings, SettingsMembers::kInstallOrStageOccurredViaMode)},
        {QStringLiteral("VERIFY"), kox.getString(kNsZqOrv, ZqOrvMembers::kVerify)},
        {QStringLiteral("DirectDeploy"), boolText(kox.getBool(kNsSettings, SettingsMembers::kDirectDeploy))},
    };
    for (const auto& block : internal)
        appendBlock(blocks, none, block.first, block.second, nullptr);
}

// Gives null both for a missing member and for one that is not a record, and logs either case.
// Callers must test for null. Exceptions other than std::runtime_error pass through.
HSharedPtr CExportConfigCommandExecutor::settingsRecord(const QString& member)
{
    HSharedPtr record;
    if (m_koxInterface->hasField(kNsSettings, member)) {
        try {
            record = m_koxInterface->getHIntent(kNsSettings, member);
        } catch (const std::runtime_error&) {
            record.reset();  // of another type: as good as missing
        }
    }
    if (!record)
        ORV_LOG_ERROR(QStringLiteral("Unable to read %1").arg(member));
    return record;
}

// An unreadable record gives an empty string, a readable one with no option set gives "None", so
// the exported FORCE value keeps the two cases apart.
QString CExportConfigCommandExecutor::installationOptions()
{
    const HSharedPtr record = settingsRecord(SettingsMembers::kInstallationOptions);
    return record ? wordList(*record, {{SettingsMembers::kRewrite, "REWRITE"},
                                       {SettingsMembers::kDowngrade, "DOWNGRADE"},
                                       {SettingsMembers::kFirmwareOnly, "FIRMWARE"},
                                       {SettingsMembers::kSoftwareOnly, "SOFTWARE"}})
                  : QString();
}

QString CExportConfigCommandExecutor::optionalComponents()
{
    const HSharedPtr record = settingsRecord(SettingsMembers::kOptionalComponents);
    return record ? wordList(*record, {{SettingsMembers::kQrb, "QRB"},
                                       {SettingsMembers::kSnmp, "SNMP"},
                                       {SettingsMembers::kWbem, "WBEM"}})
                  : QString();
}

// Without the record all three reboot blocks are left out, and the export still goes on.
void CExportConfigCommandExecutor::appendRebootOptions(QList<SettingsFile::Block>& blocks, QString& listing)
{
    const HSharedPtr record = settingsRecord(SettingsMembers::kRebootOptions);
    if (!record)
        return;
    // Shared by the three reads below but tested only after the last one: a missing action or
    // message is still exported, with whatever the getter returned.
    bool ok = false;
    appendBlock(blocks, listing, QStringLiteral("ACTION"), record->getStringValue(SettingsMembers::kAction, ok),
                "RebootAction");
    appendBlock(blocks, listing, QStringLiteral("REBOOTMESSAGE"),
                record->getStringValue(SettingsMembers::kRebootMessage, ok), "RebootMessage");
    const int delay = record->getInt(SettingsMembers::kDelaySeconds, ok);
    // The missing-integer value would fail REBOOTDELAY's range, and with it
    // every import of the file.
    if (ok)
        appendBlock(blocks, listing, QStringLiteral("REBOOTDELAY"), QString::number(delay), "RebootDelay");
    else
        ORV_LOG_WARN(QStringLiteral("RebootOptions has no DelaySeconds; REBOOTDELAY is left out"));
}

// Returns 0 when the settings file was written and 1 when it was not. An exception while reading
// the pages leaves this method before anything is written.
int CExportConfigCommandExecutor::execute()
{
    CKOXInterface& kox = *m_koxInterface;
    const QString named = namedFile();
    const QString file = named.isEmpty() ? defaultFileName() : named;
    const bool isSelfUpdate = kox.getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    const bool internalState = writesInternalState(isSelfUpdate);

    // Everything is gathered before the file is touched: a page that lacks
    // a member throws here and leaves any earlier file as it was.
    QList<SettingsFile::Block> blocks;
    if (internalState)
        appendInternalState(blocks, isSelfUpdate);
    QString listing = QStringLiteral("Exporting configuration setting to %1\n").arg(file);
    appendBlock(blocks, listing, QStringLiteral("FORCE"), installationOptions(), "ForceOptions");
    appendRebootOptions(blocks, listing);
    // The test is for the text anywhere in the version, so a longer version string that contains
    // 2.3.5 also drops the staging directory from the file.
    if (!kox.getString(kNsZqOrv, ZqOrvMembers::kServiceVersion).contains(QLatin1String("2.3.5"), Qt::CaseInsensitive))
        appendBlock(blocks, listing, QStringLiteral("STAGINGDIRECTORY"),
                    kox.getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory), "StagingDirectory");
    appendBlock(blocks, listing, QStringLiteral("SAVELOGS"),
                boolText(kox.getBool(kNsSettings, SettingsMembers::kSaveLogs)), "SaveLogs");
    appendBlock(blocks, listing, QStringLiteral("TPMBYPASSFLAG"),
                boolText(kox.getBool(kNsSettings, SettingsMembers::kTpmByPassFlag)), "TpmByPassFlag");
    appendBlock(blocks, listing, QStringLiteral("POLLINGINTERVALINMINUTES"),
                QString::number(kox.getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes)),
                "PollingIntervalInMinutes");
    appendBlock(blocks, listing, QStringLiteral("IGNOREWARNINGS"),
                boolText(kox.getBool(kNsSettings, SettingsMembers::kIgnoreWarnings)), "IgnoreWarnings");
    appendBlock(blocks, listing, QStringLiteral("OPTIONALCOMPONENTS"), optionalComponents(), "OptionalComponents");
    appendBlock(blocks, listing, QStringLiteral("MODE"), kox.getString(kNsZqOrv, ZqOrvMembers::kMode), "Mode");
    appendBlock(blocks, listing, QStringLiteral("STAGERETRYCOUNT"),
                QString::number(kox.getInt(kNsSettings, SettingsMembers::kStageRetryCount)), "StageRetryCount");
    appendBlock(blocks, listing, QStringLiteral("ENABLEVMOQUEUEDUPDATES"),
                boolText(kox.getBool(kNsSettings, SettingsMembers::kEnableVmoQueuedUpdates)), "EnableVmoQueuedUpdates");
    appendBlock(blocks, listing, QStringLiteral("REBOOTALLOWED"),
                boolText(kox.getBool(kNsSettings, SettingsMembers::kRebootAllowed)), "RebootAllowed");

    int result = 0;
    QString why;
    // The listing is printed only after a successful write, so a failed export shows no settings
    // as exported.
    if (!writeFile(file, SettingsFile::text(blocks), why)) {
        const QString failed = QStringLiteral("Failed to export: Unable to create %1 file").arg(file);
        printAndLog(why.isEmpty() ? failed : failed + QStringLiteral(": ") + why, false, true, 1, 0);
        result = 1;
    } else {
        printAndLog(listing, false, false, 0, 0);
        printAndLog(QStringLiteral("Exported to %1 successfully").arg(file), true, true, 0, 0);
    }
    // Runs even when the settings file could not be written, and its own failure is only logged:
    // the result stays that of the settings file.
    if (internalState) {
        ORV_LOG_INFO(QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory() == 0)
            ORV_LOG_ERROR(QStringLiteral("Successfully exported system inventory content"));
        else
            ORV_LOG_ERROR(QStringLiteral("Failed to export system inventory content"));
    }
    return result;
}

// Writes the inventory page as JSON into the staging directory; 0 on success, 1 when the directory
// is missing or refused or the write fails.
int CExportConfigCommandExecutor::exportSystemInventory()
{
    CZQToolsSystemInventoryNS inventory;
    m_koxInterface->getZQToolsSystemInventoryNS(inventory);
    // The two type members are taken out of the local object, so they do not appear in the
    // exported JSON.
    inventory.removeMember(kJsonType);
    inventory.removeMember(kJsonOdataType);
    const QString staging = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    // The empty name is tested on its own because QDir takes an empty path as the current
    // directory, which would pass the exists test.
    if (staging.isEmpty() || !QDir(staging).exists()) {
        ORV_LOG_ERROR(
            QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(staging));
        return 1;
    }
    const QString path = staging + QLatin1Char('/') + kExportedSystemInventoryFile;
    // Written as root into a folder the settings name: only into one that no
    // other user can have prepared, and never through a link.
    if (!CGlobal::checkStagingDirectory(staging, false) || !CGlobal::writeNewFile(path, inventory.toJson().toUtf8())) {
        ORV_LOG_ERROR(QStringLiteral("Could not write to %1; system inventory export failed").arg(path));
        return 1;
    }
    return 0;
}
