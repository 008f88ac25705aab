/*
 * Builds component records with default members and fills them from the controller's repository
 * entries. fromRedfishJson reads a page through the adapter and hands it to copyRepositoryEntry,
 * which checks the kind of each member before it overwrites the target. Texts for activation and
 * criticality become numbers on the way, through two name tables that also serve the conversion
 * back. The adapter is only borrowed, so it must outlive the objects that read through it.
 */
#include "resources/vmoinstallsetcomponent.h"

#include "orv/controllerconstants.h"
#include "resources/installsetcomponentmembers.h"
#include "rest/koxadapter.h"

#include <QMetaType>

namespace {

namespace M = InstallSetComponentMembers;

// The position in the table is the stored number: "Immediately" is 1 and "AfterHardPowerCycle" is
// 4. Reordering or inserting names would change the meaning of numbers in existing records.
const char* const kActivationKinds[] = {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"};
const char* const kCriticalityLevels[] = {"Optional", "Recommended", "Critical"};

// The table's length is deduced from the array, so a name added at the end needs no change here.
template <size_t N> int numberOf(const char* const (&names)[N], const QString& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i) + 1;
    }
    // No name has the number 0, so it can stand for an unknown text and is also the default of
    // both members.
    return 0;
}

template <size_t N> QString textOf(const char* const (&names)[N], int value)
{
    // The test for at least 1 comes first, so a negative value is never converted to a huge
    // unsigned number.
    if (value >= 1 && static_cast<size_t>(value) <= N)
        return QLatin1String(names[value - 1]);
    return QStringLiteral("unknown");
}

bool isText(const CHIntent& r, const QString& key)
{
    bool ok = false;
    // The kind is checked before the value is read, so a number or list under this key is not
    // taken for a text.
    return r.memberType(key) == QMetaType::QString && !r.getStringValue(key, ok).isEmpty();
}

void copyText(const CHIntent& entry, const QString& key, CHIntent& target, const QString& member,
              const QString& prefix = QString())
{
    bool ok = false;
    // The prefix is added only to a text that exists; a missing id therefore leaves the target's
    // id alone and does not turn it into a bare "C".
    if (isText(entry, key))
        target.setString(member, prefix + entry.getStringValue(key, ok));
}

}  // namespace

CVMOInstallSetComponent::CVMOInstallSetComponent() : CHIntentInheritor(), m_adapter(nullptr)
{
    addDefaultMembers();
}

CVMOInstallSetComponent::CVMOInstallSetComponent(CKOXAdapter* adapter) : CHIntentInheritor(), m_adapter(adapter)
{
    addDefaultMembers();
}

// The copy shares the adapter pointer, so a clone can read pages just as its source does.
CVMOInstallSetComponent::CVMOInstallSetComponent(const CVMOInstallSetComponent& other)
    : CHIntentInheritor(other), m_adapter(other.m_adapter)
{}

CVMOInstallSetComponent::~CVMOInstallSetComponent() {}

CHIntent* CVMOInstallSetComponent::clone() const
{
    return new CVMOInstallSetComponent(*this);
}

CHIntent* CVMOInstallSetComponent::create() const
{
    // Unlike a clone, the new record has defaults only and no adapter, so fromRedfishJson on it
    // does nothing.
    return new CVMOInstallSetComponent();
}

// The registrars build one record before main, before the member names of
// InstallSetComponentMembers exist: the same names, spelled out.
void CVMOInstallSetComponent::addDefaultMembers()
{
    setClassName(QStringLiteral("CVMOInstallSetComponent"));
    setString(QStringLiteral("id"), QString(""));
    setString(QStringLiteral("name"), QString(""));
    setString(QStringLiteral("filename"), QString(""));
    setString(QStringLiteral("sequence_name"), QString(""));
    setLongLong(QStringLiteral("waittime"), 0);
    setLongLong(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QString(""));
    setString(QStringLiteral("installed_version"), QString(""));
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QString(""));
    setLongLong(QStringLiteral("criticality"), 0);
    setStringList(QStringLiteral("updatableby"), QStringList());
    setLongLong(QStringLiteral("size"), 0);
    setLongLong(QStringLiteral("activates"), 0);
    setString(QStringLiteral("deviceGUID"), QString(""));
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    setString(QStringLiteral("uri"), QString(""));
}

CHIntentRegistrar registerVMOInstallSetComponentClass(const QString& className)
{
    // The default record has no adapter; the shared pointer handed to the registrar owns it.
    return CHIntentRegistrar(className, HSharedPtr(new CVMOInstallSetComponent()));
}

void CVMOInstallSetComponent::copyRepositoryEntry(const CHIntent& entry, CHIntent& target)
{
    bool ok = false;
    // An entry with the id "12" is stored as "C12".
    copyText(entry, M::kJsonId, target, M::kId, QStringLiteral("C"));
    copyText(entry, M::kJsonName, target, M::kName);
    copyText(entry, M::kJsonFilename, target, M::kFilename);
    copyText(entry, M::kJsonVersion, target, M::kVersion);
    if (entry.memberType(M::kJsonLocked) == QMetaType::Bool)
        target.setBool(M::kLocked, entry.getBoolValue(M::kJsonLocked, ok));
    copyText(entry, M::kJsonComponentType, target, M::kType);
    copyText(entry, kJsonOdataId, target, M::kUri);
    // A non-empty but unknown text writes 0 over the target's value, while an absent or empty one
    // leaves it. Criticality below follows the same rule.
    if (isText(entry, M::kJsonActivates))
        target.setLongLong(M::kActivates, activatesFromString(entry.getStringValue(M::kJsonActivates, ok)));
    if (entry.memberType(M::kJsonUpdatableBy) == QMetaType::QStringList) {
        // The names are translated before they are stored, and an empty list does not clear agents
        // the target already has.
        const QStringList agents = agentNames(entry.getStringListValue(M::kJsonUpdatableBy, ok));
        if (!agents.isEmpty())
            target.setStringList(M::kUpdatableBy, agents);
    }
    if (isText(entry, M::kJsonCriticality))
        target.setLongLong(M::kCriticality, criticalityFromString(entry.getStringValue(M::kJsonCriticality, ok)));
    // A size that arrives as a text or as another number kind is skipped, not converted.
    if (entry.memberType(M::kJsonSizeBytes) == QMetaType::LongLong)
        target.setLongLong(M::kSize, entry.getLongLongValue(M::kJsonSizeBytes, ok));
    copyText(entry, M::kJsonDeviceClass, target, M::kDeviceGuid);
    if (entry.memberType(M::kJsonTargets) == QMetaType::QStringList) {
        const QStringList targets = entry.getStringListValue(M::kJsonTargets, ok);
        if (!targets.isEmpty())
            target.setStringList(M::kTargetGuids, targets);
    }
}

void CVMOInstallSetComponent::fromRedfishJson(const QString& uri, const HSharedPtr& target) const
{
    if (!m_adapter || !target)
        return;
    HSharedPtr entry;
    // Both checks are needed before the dereference below: the result code tells of a failed read,
    // and the pointer may still be null.
    if (m_adapter->getResource(uri, entry) != 0 || !entry)
        return;
    copyRepositoryEntry(*entry, *target);
}

QStringList CVMOInstallSetComponent::agentNames(QStringList updatableBy)
{
    // The list was passed by value, so changing it in place leaves the caller's list as it was;
    // names other than these two pass through.
    for (QString& a : updatableBy) {
        if (a.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
            a = QStringLiteral("VMO");
        else if (a.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
            a = QStringLiteral("DQM/ORV");
    }
    return updatableBy;
}

int CVMOInstallSetComponent::activatesFromString(const QString& text)
{
    return numberOf(kActivationKinds, text);
}

QString CVMOInstallSetComponent::activatesToString(int value)
{
    return textOf(kActivationKinds, value);
}

int CVMOInstallSetComponent::criticalityFromString(const QString& text)
{
    return numberOf(kCriticalityLevels, text);
}

QString CVMOInstallSetComponent::criticalityToString(int value)
{
    return textOf(kCriticalityLevels, value);
}
