// The record classes known by name, registered before main. Both registrars
// live here so that their order is the order of this file: the component
// record's registration is the first of the process.
#include "resources/vmoinstallsetcomponent.h"
#include "rest/orvvmodetails.h"

CHIntentRegistrar g_vmoInstallSetComponentRegistrar =
    registerVMOInstallSetComponentClass(QStringLiteral("CVMOInstallSetComponent"));
CHIntentRegistrar g_orvVmoDetailsRegistrar = registerORVVmoDetailsClass(QStringLiteral("CORVVmoDetails"));

// Referenced by the link options of the service library, so that the linker
// keeps this file (and with it the registrations) in every program.
extern "C" void orvRecordClassRegistrars() {}
