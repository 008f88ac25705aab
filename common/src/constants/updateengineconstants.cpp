/*
 * Collects what is needed to run the update engine's command-line tools: binary and script names,
 * options, the lines of their input files, and patterns for the files they leave. Most tools come
 * in two forms, with and without a "zq" prefix.
 */
#include "orv/updateengineconstants.h"

const QString kZqDqmBinary = QStringLiteral("zqdqm_bin_x64");
// Also the tail of kZqDqmBinary, so a search for this text finds both names.
const QString kDqmBinary = QStringLiteral("dqm_bin_x64");
const QString kGatherLogsScript = QStringLiteral("gatherlogs.sh");
const QString kZqOnCfgTool = QStringLiteral("zqoncfg");
const QString kZqDqmDropTableBinary = QStringLiteral("zqdqm_drop_table_x64");
const QString kZqDqmMigrationBinary = QStringLiteral("zqdqm_migration_x64");
const QString kDqmDropTableBinary = QStringLiteral("dqm_drop_table_x64");
const QString kDqmMigrationBinary = QStringLiteral("dqm_migration_x64");
const QString kZqOnCfgLibrary = QStringLiteral("libzqoncfg64.so");
// A wildcard pattern, not a regular expression: "zqdqm_b12.txt" matches, "zqdqm.txt" does not.
const QString kDqmBuildTextPattern = QStringLiteral("*dqm*_b*.txt");
const QString kDqmInputFileEncOption = QStringLiteral("-inputfileenc");
const QString kDqmIgnoreWarningsOption = QStringLiteral("-ignore_warnings");
const QString kDqmVersionOption = QStringLiteral("-v");
const QString kDqmOverrideDbOption = QStringLiteral("-overridedb");
const QString kDqmTpmBypassOption = QStringLiteral("-tpmbypass");
// Option spellings vary between underscores and words run together, so they cannot be built by one
// rule.
const QString kDqmIgnoreTpmOption = QStringLiteral("-ignore_tpm");
// A section opens with this line and closes with kInputEndSection.
const QString kInputTargetsSection = QStringLiteral("[TARGETS]");
const QString kInputHostLocalhost = QStringLiteral("HOST=localhost");
const QString kInputUseCurrentCredential = QStringLiteral("USECURRENTCREDENTIAL=YES");
const QString kInputEndSection = QStringLiteral("[END]");
// Unlike the two complete lines above, this and the next are keys only; the value has to be added.
const QString kInputVmoUsername = QStringLiteral("VMO_USERNAME");
const QString kInputVmoPassword = QStringLiteral("VMO_PASSWORD");
const QString kStageInputFile = QStringLiteral("stageinputfile.txt");
const QString kDeployInputFile = QStringLiteral("deployinputfile.txt");
const QString kVerifyInputFile = QStringLiteral("verifyinputfile.txt");
const QString kDequimorProductName = QStringLiteral("Dequimor");
// The wildcard allows for text between the fixed name and the extension, so more than one file may
// match.
const QString kDqmExecutionDetailsPattern = QStringLiteral("DQM_Execution_Details*.xml");

const QString kDqmSignatureFailureReason =
    QStringLiteral("Signature validation failed on this component.Please download it from support.zq.example again");
// Three driver families with four builds each, 650, 670, 700 and 800. The names carry full
// versions, so another version of a driver needs an entry of its own.
const QStringList kDqmSataDriverPackages = {
    QStringLiteral("ZQ-sata-ahci-1.0.0-1OEM.650.0.0.zip"),    QStringLiteral("ZQ-sata-ahci-1.1.0-1OEM.670.0.0.zip"),
    QStringLiteral("ZQ-sata-ahci-2.0.0-1OEM.700.1.0.zip"),    QStringLiteral("ZQ-sata-ahci-2.1.0-1OEM.800.1.0.zip"),
    QStringLiteral("ZQ-sata-raid-3.4.0-1OEM.650.0.0.zip"),    QStringLiteral("ZQ-sata-raid-3.5.0-1OEM.670.0.0.zip"),
    QStringLiteral("ZQ-sata-raid-4.0.0-1OEM.700.1.0.zip"),    QStringLiteral("ZQ-sata-raid-4.1.0-1OEM.800.1.0.zip"),
    QStringLiteral("ZQ-swraid-sata-1.20.0-1OEM.650.0.0.zip"), QStringLiteral("ZQ-swraid-sata-1.21.0-1OEM.670.0.0.zip"),
    QStringLiteral("ZQ-swraid-sata-2.0.0-1OEM.700.1.0.zip"),  QStringLiteral("ZQ-swraid-sata-2.1.0-1OEM.800.1.0.zip"),
};
