/*
 * Holds the commands, options and file names for checking, unpacking and querying packages with
 * sha512sum, tar and rpm.
 */
#include "orv/packageverificationconstants.h"

const QString kSha512CheckCommand = QStringLiteral("sha512sum -c");
const QString kSha512Extension = QStringLiteral(".sha512");
const QString kTarTouchOption = QStringLiteral("--touch");
const QString kDqmName = QStringLiteral("dqm");
const QString kKpfName = QStringLiteral("kpf");
const QString kRpmCommand = QStringLiteral("rpm");
const QString kRpmImportOption = QStringLiteral("--import");
const QString kTarCommand = QStringLiteral("tar");
const QString kTarExtractOptions = QStringLiteral("-xvf");
const QString kRpmCheckSigOption = QStringLiteral("--checksig");
const QString kRpmQueryPackageInfoOption = QStringLiteral("-qpi");
const QString kRpmQueryOption = QStringLiteral("-q");
const QString kGpgImportKeysFile = QStringLiteral(".GPGimportkeys");
const QString kGpgPubkeyPackage = QStringLiteral("gpg-pubkey");
// Group 1 is the package path. "a.rpm: digests signatures OK" matches; "a.rpm: digests OK" does
// not, since no signature is named, and "NOT OK" anywhere after the colon rules a match out.
const QString kRpmCheckSigOkRegex =
    QStringLiteral("^(.*\\.rpm):(?![\\s\\S]*NOT OK)(?=[\\s\\S]*\\b(?:signatures|pgp|gpg)\\b)[\\s\\S]*OK$");
