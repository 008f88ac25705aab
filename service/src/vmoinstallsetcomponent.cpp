/*
 * Defines a record whose values are stored by name through the CHIntentInheritor base, beside an
 * adapter pointer that this code only carries along. The two ordinary constructors fill in the
 * names through addDefaultMembers(), while a copy relies on the base class for them. The registrar
 * builder wraps one default record, with no adapter, under the class name it is given.
 */
#include "vmoinstallsetcomponent.h"

CVMOInstallSetComponent::CVMOInstallSetComponent() : CHIntentInheritor(), m_adapter(nullptr)
{
    addDefaultMembers();
}

CVMOInstallSetComponent::CVMOInstallSetComponent(CKOXAdapter* adapter) : CHIntentInheritor(), m_adapter(adapter)
{
    addDefaultMembers();
}

// Leaves out addDefaultMembers(), which would write the defaults over whatever the base copy
// brings. Both records then point to the same adapter.
CVMOInstallSetComponent::CVMOInstallSetComponent(const CVMOInstallSetComponent& other)
    : CHIntentInheritor(other), m_adapter(other.m_adapter)
{
}

CVMOInstallSetComponent::~CVMOInstallSetComponent() {}

CHIntent* CVMOInstallSetComponent::clone() const
{
    return new CVMOInstallSetComponent(*this);
}

// Unlike clone(), carries nothing over: the new record has default values and a null adapter.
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
