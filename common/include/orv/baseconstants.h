// The secret mask and the patterns that find credentials and server facts in text.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kSecretMask;
extern const QString kUrlCredentialsRegex;
extern const QString kProductNameRegex;
extern const QString kServerVorRegex;
