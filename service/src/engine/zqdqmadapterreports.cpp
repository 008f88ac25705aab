// The engine's combined report of a dry run and its execution details: what
// still needs installing, what failed a dependency check, and the error code
// of a failed run.
#include "engine/zqdqmadapter.h"

#include "engine/enginereportfields.h"
#include "engine/engineresultfields.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalsafepath.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/updateengineconstants.h"
#include "pages/systeminventorymembers.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace Fields = EngineReportFields;
namespace Inventory = SystemInventoryMembers;

namespace {

// The agent's own package is the component whose display name holds this.
const QString kAgentPackageMarker = QStringLiteral("Orvane");
// The progress watcher and removeExecutionDetailsFiles() use this same folder, so all of them must
// keep to the one constant.
const QString kExecutionDetailsFolder = QString::fromLatin1(FixedPaths::kDqmExecutionDetailsDir);
const QString kLocalhostNode = QStringLiteral("localhost");

// Element names as the report spells them. The records built here use the SystemInventoryMembers
// names instead, and failedDependencyRecord() is where one becomes the other.
const QString kFilename = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kTypeOfComponent = QStringLiteral("typeofcomponent");
const QString kComponent = QStringLiteral("component");

// Regular files only, names matched without regard to case.
QStringList listReports(const QString& folder, const QString& pattern, QDir::SortFlags sort = QDir::Name)
{
    // A folder that does not exist gives an empty list, which callers treat like a folder without
    // a report.
    return QDir(folder).entryList({pattern}, QDir::Files, sort);
}

QString inFolder(const QString& folder, const QString& name)
{
    // The path is made absolute without resolving links and without checking that the file exists;
    // callers check that themselves.
    return QDir(folder).absolutePath() + QLatin1Char('/') + name;
}

bool isAgentPackage(const CHIntent& component)
{
    // The display name decides, not the file name, and the marker may stand anywhere in it in any
    // case.
    return Fields::text(component, kName).contains(kAgentPackageMarker, Qt::CaseInsensitive);
}

// Package file name -> component type of the report's inventory section;
// a file listed twice keeps its later type.
QHash<QString, QString> inventoryTypes(const CHIntent& report)
{
    QHash<QString, QString> types;
    const HSharedPtr inventory = report.getHIntentByPath({QStringLiteral("inventoryreport")});
    if (!inventory) {
        ORV_LOG_INFO(QStringLiteral("There are no components in inventory report"));
        return types;
    }
    for (const HSharedPtr& component : Fields::recordsAt(*inventory, kComponent)) {
        bool hasName = false;
        bool hasType = false;
        const QString name = Fields::text(*component, kFilename, &hasName);
        const QString type = Fields::text(*component, kTypeOfComponent, &hasType);
        // Both elements must be present. Otherwise a component without a type would put an empty
        // text over a good one from an earlier entry.
        if (hasName && hasType)
            types.insert(name, type);
    }
    return types;
}

// An element missing from the report becomes an empty text and the record is still made, so no
// failed component is dropped. An empty reason also means that it is not counted as a signature
// failure.
HSharedPtr failedDependencyRecord(const CHIntent& component)
{
    HSharedPtr record(new CHIntent());
    record->setStringValue(Inventory::kComponentFileName, Fields::text(component, kFilename));
    record->setStringValue(Inventory::kComponentName, Fields::text(component, kName));
    record->setStringValue(Inventory::kVersionInBaseline, Fields::text(component, kVersion));
    const HSharedPtr reasons = component.getHIntentByPath({QStringLiteral("failed_dependencies_list")});
    record->setStringValue(Inventory::kReasonForFailedDependency,
                           reasons ? Fields::text(*reasons, QStringLiteral("failed_dependency")) : QString());
    return record;
}

// The one combined report in the report folder or, in the offline mode, in
// the engine's temporary folder; empty when there is none or more than one.
QString findCombinedReport(const QString& reportDirectory, bool offlineMode, const QString& pattern)
{
    QString folder = reportDirectory;
    // The report folder comes first. The temporary folder is looked at only in the offline mode,
    // and only when this list gives no usable file.
    QStringList reports = listReports(folder, pattern);
    // In the offline mode the engine may leave its report in its own
    // temporary folder instead.
    if (offlineMode && (reports.isEmpty() || !QFileInfo::exists(inFolder(folder, reports.first())))) {
        ORV_LOG_INFO(QStringLiteral("The combined report xml file was not found in default path checking in %1 path "
                                    "as well")
                         .arg(QString::fromLatin1(FixedPaths::kZqDqmLocalhostTmpDir).chopped(1)));
        // Any user can make that folder first: only one that nobody but root
        // can have filled is read.
        const QString localhost = QString::fromLatin1(FixedPaths::kZqDqmLocalhostTmpDir);
        QString why;
        // The check also fails when the folder does not exist, which is an ordinary case. Hence
        // the existence test in the other branch: only a folder that is there but refused is
        // logged as an error.
        if (CGlobal::isSafePath(localhost, &why)) {
            folder = localhost;
            reports = listReports(folder, pattern);
        } else if (QFileInfo::exists(localhost)) {
            ORV_LOG_ERROR(QStringLiteral("The report folder %1 is not read: %2").arg(localhost, why));
        }
    }

    // Nothing tells which of several reports belongs to this run, so none is taken. verify()
    // clears earlier ones with removeEarlierCombinedReports() before its run.
    if (reports.size() > 1) {
        ORV_LOG_ERROR(QStringLiteral("There are multiple reports found, Staging will fail."));
        return QString();
    }
    if (reports.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("The combined report xml file does not exists in %1").arg(reportDirectory));
        return QString();
    }
    QString path = inFolder(folder, reports.first());
    // The name came from a listing made a moment ago, and the file may have gone since.
    if (!QFileInfo::exists(path)) {
        ORV_LOG_INFO(QStringLiteral("The combined report xml file does not exist"));
        return QString();
    }
    return path;
}

// Each component to install takes the type that the inventory section gives
// its file; the first that is the agent's own package is noted.
void applyInventoryTypes(const HIntentList& components, const CHIntent& report, bool& agentPackageFound,
                         QString& agentPackageFile)
{
    // Built once for the whole list, so each component below costs one lookup by file name.
    const QHash<QString, QString> types = inventoryTypes(report);
    for (const HSharedPtr& component : components) {
        bool hasName = false;
        const QString fileName = Fields::text(*component, kFilename, &hasName);
        const auto type = types.constFind(fileName);
        // A type the report carried in another form gives way too.
        if (hasName && type != types.constEnd())
            EngineResultFields::setText(*component, kTypeOfComponent, type.value());
        // Only the first match is kept. The file name may be empty if the component has no
        // filename element, so the flag, not the name, tells whether a package was found.
        if (!agentPackageFound && isAgentPackage(*component)) {
            agentPackageFound = true;
            agentPackageFile = fileName;
        }
    }
}

// The components of the failed-dependency section as result records, those
// refused for their signature also in signatureFailed.
void readFailedDependencies(const HSharedPtr& failed, const QString& path, HIntentList& failedDependencies,
                            HIntentList& signatureFailed)
{
    // A report without this section is logged and adds nothing; it does not make the reading of
    // the report fail.
    if (!failed) {
        ORV_LOG_INFO(QStringLiteral("Failed to read failed dependency components from report xml file %1").arg(path));
        return;
    }
    const HIntentList components = Fields::recordsAt(*failed, kComponent);
    ORV_LOG_INFO(QStringLiteral("Reading %1 number of failed dependency components").arg(components.size()));
    for (const HSharedPtr& component : components) {
        const HSharedPtr record = failedDependencyRecord(*component);
        const QString reason = Fields::text(*record, Inventory::kReasonForFailedDependency);
        // A refused signature goes into both lists as the same record. With three failed
        // components, one of them refused, failedDependencies grows by three and signatureFailed
        // by one.
        if (reason.compare(kDqmSignatureFailureReason, Qt::CaseInsensitive) == 0)
            signatureFailed.append(record);
        failedDependencies.append(record);
    }
}

}  // namespace

// Returns 0 when the report was read and 1 when there is no usable one, which stage() and verify()
// turn into a general failure. needsInstallEmpty matters to verify(): true becomes the result 0,
// false the message code for a failed activation. A report that lists nothing to install is a
// success here, not an error.
int CZQDQMAdapter::readCombinedReport(HIntentList& needsInstall, bool& agentPackageFound, QString& agentPackageFile,
                                      bool& needsInstallEmpty, bool verifyMode)
{
    // The name pattern depends on the branding of the engine. Both forms are covered by the wider
    // pattern that removeEarlierCombinedReports() uses.
    const QString pattern =
        m_isDebranded ? QStringLiteral("DQM_Combined_Report*.xml") : QStringLiteral("ZQDQM_Combined_Report*.xml");
    // Cleared before anything can fail, so that a caller never takes an earlier run's components
    // for those of this report.
    needsInstall.clear();

    const QString path = findCombinedReport(m_reportDirectory, m_offlineMode, pattern);
    if (path.isEmpty())
        return 1;

    ORV_LOG_INFO(QStringLiteral("Reading the report xml file %1").arg(path));
    const HSharedPtr report = Fields::load(path);
    if (!report) {
        ORV_LOG_INFO(QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }

    const QString toBeApplied = QStringLiteral("updatetobeappliedreport");
    const QString system = QStringLiteral("system");
    const HSharedPtr needsInstallRecord =
        report->getHIntentByPath({toBeApplied, system, QStringLiteral("needs_install")});
    // No needs_install element at all means that nothing is to be installed. An element that is
    // there leaves this false until the steps below decide otherwise.
    needsInstallEmpty = !needsInstallRecord;
    m_needsInstallComponents.clear();
    if (!needsInstallRecord) {
        ORV_LOG_INFO(QStringLiteral("needs to install components is empty in the combined report"));
    } else {
        m_needsInstallComponents = Fields::recordsAt(*needsInstallRecord, kComponent);
        // This has to come before the list is copied to the caller, or an older agent package
        // would still be passed on for installation.
        skipOlderOrvComponent(m_needsInstallComponents);
        if (m_needsInstallComponents.isEmpty()) {
            ORV_LOG_INFO(QStringLiteral("There are no needs install components in the combined report"));
            // The agent's own older package alone was listed: nothing is
            // left to install, and nothing to name.
            if (verifyMode)
                needsInstallEmpty = true;
        } else {
            // In a verification the caller gets the whole list, SATA drivers included; the step
            // after it changes only needsInstallEmpty and the pending names. In a stage the types
            // are corrected after this copy, and both lists point to the same records, so the
            // caller sees them too.
            needsInstall = m_needsInstallComponents;
            if (verifyMode)
                excludeSataDriverComponents(needsInstallEmpty);
            else
                applyInventoryTypes(m_needsInstallComponents, *report, agentPackageFound, agentPackageFile);
        }
    }

    // Read also when nothing needs installing: a component whose signature
    // the engine refused must not pass for an up-to-date server.
    const HSharedPtr systemRecord = report->getHIntentByPath({toBeApplied, system});
    if (!systemRecord) {
        ORV_LOG_INFO(QStringLiteral("The content inside %1 tag is empty").arg(system));
    } else {
        // The two flags sit in the system element beside needs_install, while the failed
        // components themselves are in a section of their own, read only when the first flag is
        // set.
        m_hasFailedDependencies = Fields::flag(*systemRecord, QStringLiteral("has_failed_dependencies"));
        m_hasOmittedComponents = Fields::flag(*systemRecord, QStringLiteral("has_omitted_components"));
    }

    if (m_hasFailedDependencies)
        readFailedDependencies(report->getHIntentByPath({QStringLiteral("faileddependencyreport"), system}), path,
                               m_failedDependencyComponents, m_signatureFailedComponents);
    return 0;
}

// Takes out at most one component, the first agent package, and leaves the order of the others as
// it was. The result is 1 in each case and carries no failure, unlike the 1 of
// readCombinedReport().
int CZQDQMAdapter::skipOlderOrvComponent(HIntentList& components)
{
    for (int i = 0; i < components.size(); ++i) {
        const CHIntent& component = *components.at(i);
        if (!isAgentPackage(component))
            continue;
        const QString version = Fields::text(component, kVersion);
        const QString fileName = Fields::text(component, kFilename);
        // The agent is never put back to a lower build of itself.
        const bool newer = CGlobal::isVersionAbove255(version) ||
                           (CGlobal::isVersion255(version) &&
                            CGlobal::getInstalledComponentVersion(m_sourcePath + QLatin1Char('/') + fileName));
        // A version that passes the first check stays without a look at its file. One that passes
        // only the second is settled by the package file under m_sourcePath, and one that passes
        // neither is dropped.
        if (!newer) {
            ORV_LOG_INFO(
                QStringLiteral("Skipping ORV component[%1] to block rewrite to lower build number").arg(fileName));
            // The name was copied out above, since the reference to the component must not be used
            // once its entry is removed.
            components.removeAt(i);
        }
        // Leaves the loop whether or not the package was removed, so the index is not used again
        // on the shortened list.
        break;
    }
    return 1;
}

// Used by a verification to decide whether what is left counts as up to date; the component list
// itself is not changed. Two SATA drivers set needsInstallEmpty and add no names. A SATA driver
// and another package leave it as it was and add the other package's name.
int CZQDQMAdapter::excludeSataDriverComponents(bool& needsInstallEmpty)
{
    // A single component is never added to the pending names, whatever it is: one ordinary package
    // leaves that list alone and needsInstallEmpty false.
    const bool single = m_needsInstallComponents.size() == 1;
    // SATA drivers never leave the list: several count as one does.
    bool onlySataDrivers = !m_needsInstallComponents.isEmpty();
    for (const HSharedPtr& component : m_needsInstallComponents) {
        const QString fileName = Fields::text(*component, kFilename);
        const bool sataDriver = kDqmSataDriverPackages.contains(fileName);
        if (!sataDriver)
            onlySataDrivers = false;
        if (!single && !sataDriver) {
            m_pendingComponentFiles.append(fileName);
            ORV_LOG_INFO(QStringLiteral("names of needs_install field components %1").arg(fileName));
        }
    }
    if (onlySataDrivers) {
        ORV_LOG_INFO(QStringLiteral("SATA drivers are present "));
        // Only ever set to true here, so the caller's own value stands when any other package is
        // in the list.
        needsInstallEmpty = true;
    }
    return 1;
}

// Gives the engine's error code as text, or an empty text when there is no file, the file cannot
// be read or it names no error. An empty result is therefore no proof that the run succeeded.
QString CZQDQMAdapter::readExecutionDetails()
{
    QString code;
    // Sorting by time puts the latest file first, and only that one is read, so details left by
    // earlier runs do not count.
    const QStringList files = listReports(kExecutionDetailsFolder, kDqmExecutionDetailsPattern, QDir::Time);
    if (files.isEmpty())
        return code;
    const QString path = inFolder(kExecutionDetailsFolder, files.first());
    if (!QFileInfo::exists(path)) {
        ORV_LOG_INFO(QStringLiteral("DQM_Execution_Details xml file does not exists."));
        return code;
    }
    ORV_LOG_INFO(QStringLiteral("DQM_Execution_Details xml %1 exists.").arg(path));

    const HSharedPtr details = Fields::load(path);
    if (!details) {
        ORV_LOG_WARN(QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.").arg(path));
        return code;
    }

    // A startup error is reported outside the node results, so its code is taken from there and
    // the nodes are not looked at, even when the code is missing.
    if (Fields::flag(*details, QStringLiteral("startuperror"))) {
        const HSharedPtr error = details->getHIntentByPath({QStringLiteral("errorreport")});
        if (error)
            code = Fields::text(*error, QStringLiteral("errorcode"));
        else
            ORV_LOG_INFO(QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
        return code;
    }

    const HSharedPtr nodes = details->getHIntentByPath({QStringLiteral("noderesults")});
    if (!nodes) {
        ORV_LOG_INFO(QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return code;
    }
    // The loop does not stop at the first match: if several nodes are named localhost, the last
    // one with an error element gives the code. Nodes of other names are passed over.
    for (const HSharedPtr& node : Fields::recordsAt(*nodes, QStringLiteral("node"))) {
        if (Fields::text(*node, kName).compare(kLocalhostNode, Qt::CaseInsensitive) != 0)
            continue;
        const HSharedPtr error = node->getHIntentByPath({QStringLiteral("error")});
        if (error)
            code = Fields::text(*error, QStringLiteral("code"));
        else
            ORV_LOG_INFO(QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
    }
    return code;
}

// Takes its value from the system element when readCombinedReport() finds one, so it is meaningful
// only after a dry run whose report was read.
bool CZQDQMAdapter::hasFailedDependencies() const
{
    return m_hasFailedDependencies;
}

// Set together with the failed-dependency flag; getInventoryResults() copies it into the record
// when there are components to install.
bool CZQDQMAdapter::hasOmittedComponents() const
{
    return m_hasOmittedComponents;
}

// Holds every failed component that was read, those refused for their signature included, so
// adding the signature list to it would count those twice.
HIntentList CZQDQMAdapter::getFailedDependencyComponents() const
{
    return m_failedDependencyComponents;
}

// A part of the failed-dependency list, picked by the reason text. When it is not empty,
// getInventoryResults() returns its message code even with nothing to install.
HIntentList CZQDQMAdapter::getSignatureFailedComponents() const
{
    return m_signatureFailedComponents;
}

// Filled by excludeSataDriverComponents(), so only in a verification and only when more than one
// component needed installing. SATA drivers are not among the names.
QStringList CZQDQMAdapter::getPendingComponentFiles() const
{
    return m_pendingComponentFiles;
}
