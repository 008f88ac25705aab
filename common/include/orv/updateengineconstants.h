// Files, options and input-file lines of the update engine.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>
#include <QStringList>

extern const QString kZqDqmBinary;
extern const QString kDqmBinary;
extern const QString kGatherLogsScript;
extern const QString kZqOnCfgTool;
extern const QString kZqDqmDropTableBinary;
extern const QString kZqDqmMigrationBinary;
extern const QString kDqmDropTableBinary;
extern const QString kDqmMigrationBinary;
extern const QString kZqOnCfgLibrary;
extern const QString kDqmBuildTextPattern;
extern const QString kDqmInputFileEncOption;
extern const QString kDqmIgnoreWarningsOption;
extern const QString kDqmVersionOption;
extern const QString kDqmOverrideDbOption;
extern const QString kDqmTpmBypassOption;
extern const QString kDqmIgnoreTpmOption;
extern const QString kInputTargetsSection;
extern const QString kInputHostLocalhost;
extern const QString kInputUseCurrentCredential;
extern const QString kInputEndSection;
extern const QString kInputVmoUsername;
extern const QString kInputVmoPassword;
extern const QString kStageInputFile;
extern const QString kDeployInputFile;
extern const QString kVerifyInputFile;
extern const QString kDequimorProductName;
// The engine's execution-details files in its folder (both namings).
extern const QString kDqmExecutionDetailsPattern;

// The engine's reason for a component whose signature it refused.
extern const QString kDqmSignatureFailureReason;
// The maker's SATA storage-driver packages, which a verification leaves out
// when one is all that is still to install.
extern const QStringList kDqmSataDriverPackages;
