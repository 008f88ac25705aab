// Names and patterns of the configure command's actuator files.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

// A whole line of a blob namespace's listing that is one of the program's
// keys (the bare name or a numbered chunk); capture 1 is the key.
extern const QString kBiosActuatorZipRegex;
extern const QString kLocalStorageActuatorZipRegex;
extern const QString kLocalStorageActuatorZip;
extern const QString kBiosActuatorZip;
extern const QString kBiosActuatorZipSig;
extern const QString kLocalStorageActuatorZipSig;
