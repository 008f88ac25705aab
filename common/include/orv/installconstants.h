// Commands and log banners of a component installation.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kComponentSilentForceOptions;
extern const QString kEsxcliComponentRemove;
extern const QString kExecuteComponentScript;
extern const QString kEsxcliComponentList;
extern const QString kInstallLogHeader;
extern const QString kInstallLogFooter;
extern const QString kInstallLogMissingText;
