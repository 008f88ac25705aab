#include "resources/vmoinstallsetcomponent.h"

#include "rest/koxadapter.h"

#include <QMetaType>

namespace {

const char* const kActivationKinds[] = {"Immediately", "AfterReboot", "AfterDeviceReset", "AfterHardPowerCycle"};
const char* const kCriticalityLevels[] = {"Optional", "Recommended", "Critical"};

template <size_t N> int numberOf(const char* const (&names)[N], const QString& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

template <size_t N> QString textOf(const char* const (&names)[N], int value)
{
    if (value >= 1 && static_cast<size_t>(value) <= N)
        return QLatin1String(names[value - 1]);
    return QStringLiteral("unknown");
}

bool isText(const CHIntent& r, const QString& key)
{
    bool ok = false;
    return r.memberType(key) == QMetaType::QString && !r.getStringValue(key, ok).isEmpty();
}

void copyText(const CHIntent& entry, const QString& key, CHIntent& target, const QString& member,
              const QString& prefix = QString())
{
    bool ok = false;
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
    return new CVMOInstallSetComponent();
}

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
    return CHIntentRegistrar(className, HSharedPtr(new CVMOInstallSetComponent()));
}

void CVMOInstallSetComponent::copyRepositoryEntry(const CHIntent& entry, CHIntent& target)
{
    bool ok = false;
    copyText(entry, QStringLiteral("Id"), target, QStringLiteral("id"), QStringLiteral("C"));
    copyText(entry, QStringLiteral("Name"), target, QStringLiteral("name"));
    copyText(entry, QStringLiteral("Filename"), target, QStringLiteral("filename"));
    copyText(entry, QStringLiteral("Version"), target, QStringLiteral("version"));
    if (entry.memberType(QStringLiteral("Locked")) == QMetaType::Bool)
        target.setBool(QStringLiteral("locked"), entry.getBoolValue(QStringLiteral("Locked"), ok));
    copyText(entry, QStringLiteral("ComponentType"), target, QStringLiteral("type"));
    copyText(entry, QStringLiteral("@odata.id"), target, QStringLiteral("uri"));
    if (isText(entry, QStringLiteral("Activates")))
        target.setLongLong(QStringLiteral("activates"),
                           activatesFromString(entry.getStringValue(QStringLiteral("Activates"), ok)));
    if (entry.memberType(QStringLiteral("UpdatableBy")) == QMetaType::QStringList) {
        const QStringList agents = agentNames(entry.getStringListValue(QStringLiteral("UpdatableBy"), ok));
        if (!agents.isEmpty())
            target.setStringList(QStringLiteral("updatableby"), agents);
    }
    if (isText(entry, QStringLiteral("Criticality")))
        target.setLongLong(QStringLiteral("criticality"),
                           criticalityFromString(entry.getStringValue(QStringLiteral("Criticality"), ok)));
    if (entry.memberType(QStringLiteral("SizeBytes")) == QMetaType::LongLong)
        target.setLongLong(QStringLiteral("size"), entry.getLongLongValue(QStringLiteral("SizeBytes"), ok));
    copyText(entry, QStringLiteral("DeviceClass"), target, QStringLiteral("deviceGUID"));
    if (entry.memberType(QStringLiteral("Targets")) == QMetaType::QStringList) {
        const QStringList targets = entry.getStringListValue(QStringLiteral("Targets"), ok);
        if (!targets.isEmpty())
            target.setStringList(QStringLiteral("targetGUIDs"), targets);
    }
}

void CVMOInstallSetComponent::fromRedfishJson(const QString& uri, const HSharedPtr& target) const
{
    if (!m_adapter || !target)
        return;
    HSharedPtr entry;
    if (m_adapter->getResource(uri, entry) != 0 || !entry)
        return;
    copyRepositoryEntry(*entry, *target);
}

QStringList CVMOInstallSetComponent::agentNames(QStringList updatableBy)
{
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
