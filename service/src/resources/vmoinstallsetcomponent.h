// CVMOInstallSetComponent: one component of the controller's component
// repository. Travels as a record only; it has no database table.
#pragma once

#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"

class CKOXAdapter;

class CVMOInstallSetComponent : public CHIntentInheritor
{
public:
    CVMOInstallSetComponent();
    // The adapter is what the component is read through; not owned.
    explicit CVMOInstallSetComponent(CKOXAdapter* adapter);
    CVMOInstallSetComponent(const CVMOInstallSetComponent& other);
    ~CVMOInstallSetComponent() override;

    CHIntent* clone() const override;
    CHIntent* create() const override;

    CKOXAdapter* adapter() const { return m_adapter; }

    // Copies what a repository entry (the component's page, as a record)
    // says into target; members absent, empty or of another kind stay.
    // The read of the page itself goes through the adapter.
    static void copyRepositoryEntry(const CHIntent& entry, CHIntent& target);
    // The component at uri, read through the object's adapter, copied into
    // target by copyRepositoryEntry; a failed read (or no adapter) leaves
    // target as it was.
    void fromRedfishJson(const QString& uri, const HSharedPtr& target) const;
    // The agents of a repository entry's "UpdatableBy" as the records name
    // them: "Bmc" is "VMO", "RuntimeAgent" is "DQM/ORV" (any case).
    static QStringList agentNames(QStringList updatableBy);

    // Activation kinds and criticality levels, text to number and back;
    // texts compared without regard to case, unknown ones give 0 and
    // unknown numbers "unknown".
    static int activatesFromString(const QString& text);
    static QString activatesToString(int value);
    static int criticalityFromString(const QString& text);
    static QString criticalityToString(int value);

private:
    void addDefaultMembers();

    CKOXAdapter* m_adapter;
};

// Builds the class's registrar: a default record registered under className.
CHIntentRegistrar registerVMOInstallSetComponentClass(const QString& className);

extern CHIntentRegistrar g_vmoInstallSetComponentRegistrar;
