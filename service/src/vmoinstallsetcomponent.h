// CVMOInstallSetComponent: one component of the controller's component
// repository. Travels as a record only; it has no database table.
#pragma once

#include "hintentinheritor.h"
#include "hintentregistrar.h"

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

private:
    void addDefaultMembers();

    CKOXAdapter* m_adapter;
};

// Builds the class's registrar: a default record registered under className.
CHIntentRegistrar registerVMOInstallSetComponentClass(const QString& className);

extern CHIntentRegistrar g_vmoInstallSetComponentRegistrar;
