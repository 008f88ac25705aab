// Commands, options and file names of the checksum, signature and key-import checks.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kSha512CheckCommand;
extern const QString kSha512Extension;
extern const QString kTarTouchOption;
extern const QString kDqmName;
extern const QString kKpfName;
extern const QString kRpmCommand;
extern const QString kRpmImportOption;
extern const QString kTarCommand;
extern const QString kTarExtractOptions;
extern const QString kRpmCheckSigOption;
extern const QString kRpmQueryPackageInfoOption;
extern const QString kRpmQueryOption;
extern const QString kGpgImportKeysFile;
extern const QString kGpgPubkeyPackage;
// A line of rpm --checksig that passes: the package's path, a colon, and a
// status that names a signature ("signatures", or "pgp"/"gpg" as older rpm
// prints it), holds no "NOT OK" and ends in "OK". Digests alone (an
// unsigned package) never pass. The path is the first capture.
extern const QString kRpmCheckSigOkRegex;
