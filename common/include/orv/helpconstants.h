// The on-demand help text file.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kOnDemandHelpFile;
// The product name of VERSION and the notice line of HELP and VERSION.
extern const QString kProductName;
extern const QString kProductNotice;
