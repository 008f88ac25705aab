// The record classes known by name, registered before main. All registrars
// live here so that their order is the order of this file: the component
// record's registration is the first of the process.
#include "pages/operatingsystemsettingsns.h"
#include "pages/tasksettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/vmotaskqueuens.h"
#include "pages/zqtoolsdeployresultns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "resources/vmoinstallsetcomponent.h"
#include "rest/orvvmodetails.h"

CHIntentRegistrar g_vmoInstallSetComponentRegistrar =
    registerVMOInstallSetComponentClass(QStringLiteral("CVMOInstallSetComponent"));
CHIntentRegistrar g_orvVmoDetailsRegistrar = registerORVVmoDetailsClass(QStringLiteral("CORVVmoDetails"));
// The controller's pages.
CHIntentRegistrar g_zqToolsNSRegistrar = registerNamespaceRecordClass<CZQToolsNS>(QStringLiteral("CZQToolsNS"));
CHIntentRegistrar g_zqToolsSettingsNSRegistrar =
    registerNamespaceRecordClass<CZQToolsSettingsNS>(QStringLiteral("CZQToolsSettingsNS"));
CHIntentRegistrar g_zqToolsSystemInventoryNSRegistrar =
    registerNamespaceRecordClass<CZQToolsSystemInventoryNS>(QStringLiteral("CZQToolsSystemInventoryNS"));
CHIntentRegistrar g_zqToolsDeployResultNSRegistrar =
    registerNamespaceRecordClass<CZQToolsDeployResultNS>(QStringLiteral("CZQToolsDeployResultNS"));
CHIntentRegistrar g_operatingSystemSettingsNSRegistrar =
    registerNamespaceRecordClass<COperatingSystemSettingsNS>(QStringLiteral("COperatingSystemSettingsNS"));
CHIntentRegistrar g_trTaskSettingsNSRegistrar =
    registerNamespaceRecordClass<CTRTaskSettingsNS>(QStringLiteral("CTRTaskSettingsNS"));
CHIntentRegistrar g_taskSettingsNSRegistrar =
    registerNamespaceRecordClass<CTaskSettingsNS>(QStringLiteral("CTaskSettingsNS"));
CHIntentRegistrar g_vmoTaskQueueNSRegistrar =
    registerNamespaceRecordClass<CVMOTaskQueueNS>(QStringLiteral("CVMOTaskQueueNS"));

// Referenced by the link options of the service library, so that the linker
// keeps this file (and with it the registrations) in every program.
extern "C" void orvRecordClassRegistrars() {}
