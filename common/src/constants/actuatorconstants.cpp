/*
 * Names the actuator ZIP entries and their signature files, with patterns for numbered ones.
 */
#include "orv/actuatorconstants.h"

// Group 1 is the whole name: "biosActuatorZIP" and "biosActuatorZIP12" match,
// "biosActuatorZIP.sig" does not.
const QString kBiosActuatorZipRegex = QStringLiteral("^(biosActuatorZIP[0-9]*)$");
const QString kLocalStorageActuatorZipRegex = QStringLiteral("^(localStorageActuatorZIP[0-9]*)$");
const QString kLocalStorageActuatorZip = QStringLiteral("localStorageActuatorZIP");
const QString kBiosActuatorZip = QStringLiteral("biosActuatorZIP");
const QString kBiosActuatorZipSig = QStringLiteral("biosActuatorZIP.sig");
const QString kLocalStorageActuatorZipSig = QStringLiteral("localStorageActuatorZIP.sig");
