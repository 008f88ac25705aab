// The command indices that the parser gives, the factory builds from and
// the driver and the update cycle decide by.
#pragma once

namespace CommandIndex {

enum : int {
    kHelp = 1,
    kStatus = 2,
    kStage = 3,
    kDeploy = 4,
    kDeployReboot = 5,
    kSet = 6,
    kImportConfig = 7,
    kExportConfig = 8,
    kRegister = 9,
    kDeregister = 10,
    kClearStaging = 11,
    kActivate = 12,
    kStop = 13,
    kStart = 14,
    kVersion = 15,
    kDeployFinish = 16,
    kVerify = 17,
    kRecover = 18,
    kIsSelfUpdate = 19,
    kConfigure = 20,
    kSchedule = 21,
    kImportKeys = 22,
    kImportConfigFromKpf = 23,
    kQueuedUpdate = 25,
    kClearVmoCreds = 26,
    kAddCertificate = 27,
    kClearCertificate = 28
};

}  // namespace CommandIndex
