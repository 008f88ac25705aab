// Operation names the REST client recognises, and the controller version pattern.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kRedfishOpRawPost;
extern const QString kRedfishOpRawGet;
extern const QString kRedfishOpRawPatch;
extern const QString kRedfishOpRawDelete;
extern const QString kRedfishOpRawPut;
extern const QString kRedfishOpDownloadComp;
extern const QString kRedfishOpZqGooey;
extern const QString kVmoVersionRegex;
