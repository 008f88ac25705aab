// The staged engine's files and version, the baseline's bundle file, and the
// journal files of the engine's package databases.
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"

#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/updateengineconstants.h"
#include "rest/koxadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fields = EngineReportFields;

namespace {

constexpr int kVersionQueryTimeoutMs = 300000;
// What a version query may print before it is no version at all: the log
// line shows no more of it.
constexpr int kLoggedVersionChars = 64;
// Deeper than the engine ever nests its databases; each level holds a
// descriptor while the walk is below it.
constexpr int kMaxJournalDepth = 64;
constexpr double kSecurityStateMinimumVersion = 8.1;

const QString kBundlePattern = QStringLiteral("bp*.xml");
const QString kProductionState = QStringLiteral("Production");
const QString kEngineFolder = QStringLiteral("x64");
const QString kRestFolder = QStringLiteral("rest");

bool isJournalFile(const char* name)
{
    const QString text = QFile::decodeName(name);
    return name[0] != '.' && (text.endsWith(QLatin1String(".pdb-wal"), Qt::CaseInsensitive) ||
                              text.endsWith(QLatin1String(".pdb-shm"), Qt::CaseInsensitive));
}

// The entries of an open folder, by name as a listing gives them; the
// caller owns the descriptor.
QList<QByteArray> entriesOf(int folder)
{
    QList<QByteArray> names;
    const int copy = ::dup(folder);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The journal files of one folder, then each sub-folder the same way, all
// through descriptors that never follow a link: a link planted in the tree
// leads nowhere. The result of the last removal or sub-folder handled;
// false when there was neither.
bool removeJournalsAt(int folder, int depth)
{
    bool result = false;
    const QList<QByteArray> names = entriesOf(folder);
    QList<QByteArray> folders;
    for (const QByteArray& name : names) {
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            if (!name.startsWith('.'))
                folders << name;
        } else if (S_ISREG(status.st_mode) && isJournalFile(name.constData())) {
            result = ::unlinkat(folder, name.constData(), 0) == 0;
        }
    }
    for (const QByteArray& name : folders) {
        if (depth >= kMaxJournalDepth) {
            ORV_LOG_WARN(
                QStringLiteral("The engine's folder %1 lies too deep to be cleaned").arg(QFile::decodeName(name)));
            result = false;
            continue;
        }
        const int sub = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            result = false;
            continue;
        }
        result = removeJournalsAt(sub, depth + 1);
        ::close(sub);
    }
    return result;
}

QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

QString limitedForLog(const QString& text)
{
    return text.size() > kLoggedVersionChars ? text.left(kLoggedVersionChars) + QStringLiteral("...") : text;
}

}  // namespace

QString CZQDQMAdapter::engineProgramPath() const
{
    return QDir(m_reportDirectory).absolutePath() + QLatin1Char('/') + kEngineFolder + QLatin1Char('/') +
           (m_isDebranded ? kDqmBinary : kZqDqmBinary);
}

bool CZQDQMAdapter::removeInstallDetailsFile(bool debranded)
{
    return !CGlobal::removeFile(getInstallDetailsFilePath(debranded));
}

bool CZQDQMAdapter::findBundleXmlFile(const QString& folder, QString& bundleFile)
{
    const QDir dir(folder);
    const QStringList found = dir.entryList({kBundlePattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (found.isEmpty())
        return false;
    bundleFile = dir.absoluteFilePath(found.first());
    return true;
}

bool CZQDQMAdapter::isBundleXmlMissing(const QString& folder)
{
    QString bundleFile;
    if (findBundleXmlFile(folder, bundleFile))
        return false;
    ORV_LOG_ERROR(QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid KPF"));
    return true;
}

int CZQDQMAdapter::readBundleVersion(const QString& folder, QString& version)
{
    QString path;
    if (!findBundleXmlFile(folder, path)) {
        ORV_LOG_ERROR(QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid KPF"));
        return 1;
    }
    const HSharedPtr bundle = Fields::load(path);
    if (!bundle) {
        ORV_LOG_ERROR(QStringLiteral("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    // A "version" given twice is a list, one without attributes a text:
    // neither names the baseline's version.
    const HSharedPtr element = bundle->getHIntentByPath({QStringLiteral("version")});
    const QString value = element ? Fields::text(*element, QStringLiteral("value__attr")) : QString();
    if (value.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("version field is empty in xml file %1").arg(path));
        return 1;
    }
    const QString revision = Fields::text(*element, QStringLiteral("revision__attr"));
    version = revision.isEmpty() ? value : value + QLatin1Char(' ') + revision;
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Bundle XML file is : %1 and KPF version is : %2").arg(path, version),
                 LogDestination::Service);
    return 0;
}

bool CZQDQMAdapter::removeDatabaseJournalFiles(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    // Any user can make the engine's folder in /tmp first, or put a link in
    // its place: only a real folder that nobody but root can have filled is
    // walked.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    QString why;
    if (!S_ISDIR(status.st_mode)) {
        ORV_LOG_ERROR(QStringLiteral("The engine's folder %1 is not cleaned: it is not a folder").arg(path));
        return false;
    }
    if (!CGlobal::isSafePath(path, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The engine's folder %1 is not cleaned: %2").arg(path, why));
        return false;
    }
    const int top = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return false;
    const bool result = removeJournalsAt(top, 0);
    ::close(top);
    return result;
}

bool CZQDQMAdapter::getDqmDatabasePaths(QString& engineTempFolder)
{
    engineTempFolder = QString::fromLatin1(FixedPaths::kEngineTmpDir);
    return true;
}

QString CZQDQMAdapter::dqmVersion() const
{
    return m_dqmVersion;
}

int CZQDQMAdapter::getDqmVersion()
{
    const int notRun = m_isDebranded ? MessageCode::kDqmExecutionError : MessageCode::kZqDqmExecutionError;
    const QString program = engineProgramPath();
    // The staging directory may lie where others can write: the engine runs
    // as root only from a place nobody else can have changed.
    QString why;
    if (!CGlobal::isSafePath(program, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The update engine %1 is not run: %2").arg(program, why));
        return notRun;
    }
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    if (!CGlobal::runProcessWithExitCode(QFileInfo(program).absolutePath(), program, {kDqmVersionOption}, output,
                                         errorOutput, exitCode, kVersionQueryTimeoutMs))
        return notRun;

    // A zero byte is no part of a version: what follows it would reach the
    // input file and the logs.
    if (output.contains('\0')) {
        ORV_LOG_ERROR(QStringLiteral("The update engine's version output holds a zero byte"));
        return MessageCode::kZqDqmVersionMismatch;
    }
    const QString text = QString::fromUtf8(output).trimmed();
    const int at = text.indexOf(kDequimorProductName, 0, Qt::CaseInsensitive);
    const QString versionText = text.mid(qMax(at, 0)).trimmed().mid(kDequimorProductName.size()).trimmed();
    ORV_LOG_INFO(QStringLiteral("DQM version : %1").arg(limitedForLog(versionText)));

    const QStringList parts = versionText.split(QLatin1Char('.'));
    const QString& major = parts.first();
    const bool hasMinor = parts.size() >= 2;
    if (hasMinor)
        m_dqmVersion = major + QLatin1Char('.') + parts.at(1);
    bool majorIsNumber = false;
    const int majorNumber = major.toInt(&majorIsNumber, 10);
    bool minorIsNumber = false;
    const int minorNumber = hasMinor ? parts.at(1).toInt(&minorIsNumber, 10) : 0;
    const bool passes = (majorIsNumber && majorNumber > 7) ||
                        (hasMinor && majorIsNumber && majorNumber == 7 && minorIsNumber && minorNumber > 3);
    if (!passes)
        return MessageCode::kZqDqmVersionMismatch;
    if (!orvState().g_isSupportedPlatform)
        return 0;
    return checkDqmVersionForSecurityState() ? 0 : MessageCode::kDqmVersionMismatchInHighSecurityMode;
}

bool CZQDQMAdapter::checkDqmVersionForSecurityState()
{
    QString state;
    if (!m_koxAdapter || m_koxAdapter->getVmoSecurityState(state) != 0)
        return true;
    if (state.compare(kProductionState, Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const double version = m_dqmVersion.toDouble(&ok);
    return ok && version >= kSecurityStateMinimumVersion;
}

bool CZQDQMAdapter::compareZQDQMFiles()
{
    ORV_LOG_INFO(QStringLiteral("In CZQDQMAdapter::compareZQDQMFiles():%1\n")
                     .arg(m_startTime.toString(QStringLiteral("H:m:s"))));
    const QString engineFolder = QDir(m_reportDirectory).filePath(kEngineFolder);
    QSet<QString> present;
    for (const QString& folder : {m_reportDirectory, engineFolder, QDir(engineFolder).filePath(kRestFolder)})
        for (const QString& name : entryNames(folder))
            present.insert(name.toLower());
    for (const QString& name : m_engineFiles) {
        ORV_LOG_INFO(QStringLiteral("DQM Files : %1\n").arg(name));
        if (!present.contains(name.toLower()))
            return true;
    }
    return false;
}
