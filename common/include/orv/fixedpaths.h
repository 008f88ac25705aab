// Absolute paths of the host that the program reads, writes or runs from.
// The controller access library has its own (orvctl/fixedpaths.h). Paths
// that are only words of a shell command line stay with that command line.
#pragma once

namespace FixedPaths {

// The installation root, with its trailing slash.
constexpr const char kInstallRootDir[] = "/opt/orv/";
// The program's own folders under it, which a staging directory may never be.
constexpr const char kProgramFolders[][20] = {"/opt/orv/bin", "/opt/orv/data", "/opt/orv/tmp", "/opt/orv/vital",
                                              "/opt/orv/config"};
// Staging folders the program itself names as defaults (earlier versions
// made them without the staging marker).
constexpr const char kDefaultStagingFolders[][32] = {"/tmp/stagingdirectory", "/opt/orv/tmp/stagingdirectory",
                                                     "/opt/zq/zqorv/stagingdirectory", "/var/tmp/orv/stagingdirectory"};
// The maker's trust anchors: the public keys of the engine's hash lists,
// the checksum lists of the known engine versions and of the unsigned
// component packages, the package-signing keys and their list. Read only
// from here, never from a staging directory.
constexpr const char kKeyDir[] = "/opt/orv/data/keys";
// The executable's folder, with its trailing slash.
constexpr const char kExecutableDir[] = "/opt/orv/bin/";
// The agent's log files, lock files and scratch files.
constexpr const char kLogDir[] = "/opt/orv/tmp";
// The agent's record database.
constexpr const char kDatabaseFile[] = "/opt/orv/vital/orv.pdb";
// The key the stored controller credentials are encrypted with.
constexpr const char kKeyFile[] = "/opt/orv/vital/orv_aes";
// A migrated installation's key while its records are taken over.
constexpr const char kIncomingKeyFile[] = "/opt/orv/vital/orv_aes.migrating";
// Present from the start of a provider registration until every page,
// registry and schema of it is on the controller: a registration that a
// killed process left half done is finished at the next start.
constexpr const char kRegistrationMarker[] = "/opt/orv/vital/orv_registration.pending";
// The settings backup that outlives a reinstallation.
constexpr const char kVitalBackupFile[] = "/opt/orv/vital/backup_cfg.dat";
// What a walk of the task queue has in hand, for the next start after a
// kill: the agent's item and its phase or outcome, and the last reboot asked.
constexpr const char kQueuedUpdateRecord[] = "/opt/orv/vital/queuedupdate.json";
// Present while an interrupted deployment is recovered.
constexpr const char kRecoveryMarker[] = "/usr/local/orv/orv_recovery.dat";
// The settings a self-update backed up and the operator's settings, both
// imported by the deploy finish and removed once imported.
constexpr const char kSelfUpdateSettingsBackup[] = "/usr/local/orv/orv_cfg_bkp.dat";
constexpr const char kSelfUpdateUserSettings[] = "/usr/local/orv/orv_cfg.dat";
// The running service's process id.
constexpr const char kPidFile[] = "/var/run/orvd.pid";
// Folders that a file the user names (an export) may never lie in: the
// program, its data, its vital files and the run-time files.
constexpr const char kNoExportFolders[][16] = {"/opt/orv/bin", "/opt/orv/data", "/opt/orv/vital", "/var/run"};
// The host's service manager keeps the agent daemon's process id here, on a
// host with its folder.
constexpr const char kHostDaemonPidFile[] = "/var/run/vmware/daemon-orv-orv.pid";
constexpr const char kHostDaemonDir[] = "/var/run/vmware";
// The folder of an earlier brand's installation ("zqorv" in it).
constexpr const char kLegacyInstallDir[] = "/opt/zq";
// Its staging directory: a StagingDirectory that still names it moves to the
// one in the log directory.
constexpr const char kLegacyStagingDir[] = "/opt/zq/zqorv/stagingdirectory";
// The system's temporary folder.
constexpr const char kTempDir[] = "/tmp";

// The update engine's temporary folder, which holds its package databases,
// and its report folder on the local node in it.
constexpr const char kEngineTmpDir[] = "/tmp/ZQDQM/";
constexpr const char kZqDqmLocalhostTmpDir[] = "/tmp/ZQDQM/localhost/";
// The update engine's log folders on the local node: debranded and branded.
constexpr const char kDqmLogDir[] = "/var/log/dqm/localhost";
constexpr const char kZqDqmLogDir[] = "/var/zq/log/localhost";
// The debranded engine's execution details.
constexpr const char kDqmExecutionDetailsDir[] = "/var/log/dqm";
// The shared log of the self-installing component packages, and the folder
// where the host package tool puts a firmware component's payload.
constexpr const char kComponentLogFile[] = "/var/mrd/Component.log";
constexpr const char kTessivoDir[] = "/opt/Tessivo";

// Where the virtual media image is mounted.
constexpr const char kMediaMountPoint[] = "/media/zqorvvmediaiso";
// The kernel's list of optical drives.
constexpr const char kCdromInfo[] = "/proc/sys/dev/cdrom/info";
// A block device's vendor and model, by device name.
constexpr const char kBlockDeviceVendorPattern[] = "/sys/block/%1/device/vendor";
constexpr const char kBlockDeviceModelPattern[] = "/sys/block/%1/device/model";
// The device folder.
constexpr const char kDeviceDir[] = "/dev";
// The host's own device folder.
constexpr const char kVmfsDeviceDir[] = "/vmfs/devices";
constexpr const char kNullDevice[] = "/dev/null";
constexpr const char kRandomDevice[] = "/dev/urandom";
// The process table, and a process's status and command line by process id.
constexpr const char kProcDir[] = "/proc";
constexpr const char kProcessStatPattern[] = "/proc/%1/stat";
constexpr const char kProcessCommandLinePattern[] = "/proc/%1/cmdline";
// A process's root folder, with its trailing slash.
constexpr const char kProcessRootPattern[] = "/proc/%1/root/";

// Service files of the host, each folder with its trailing slash.
constexpr const char kSystemdScriptDir[] = "/usr/lib/systemd/scripts/";
constexpr const char kSystemdUnitDir[] = "/usr/lib/systemd/system/";
constexpr const char kInitScriptDir[] = "/etc/init.d/";
constexpr const char kRunLevel3Dir[] = "/etc/rc.d/rc3.d/";
constexpr const char kRunLevel5Dir[] = "/etc/rc.d/rc5.d/";
constexpr const char kRunLevel6Dir[] = "/etc/rc.d/rc6.d/";

// Folders searched for system libraries: the 64-bit ones (spelled with
// doubled slashes, as the search has always named them) and the multiarch
// folder of the build's architecture.
constexpr const char kLib64Dir[] = "//lib64";
constexpr const char kUsrLib64Dir[] = "//usr//lib64";
constexpr const char kX8664MultiarchLibDir[] = "/usr/lib/x86_64-linux-gnu";
constexpr const char kAarch64MultiarchLibDir[] = "/usr/lib/aarch64-linux-gnu";
constexpr const char kI386MultiarchLibDir[] = "/usr/lib/i386-linux-gnu";

// The offline high-security deploy: the media the offline environment
// mounted (its package folders inside) and the staging directory the run
// empties and fills. It lies under world-writable /var/tmp, so it passes the
// staging-directory check before each run.
constexpr const char kOfflineMediaDir[] = "/mnt/boot";
constexpr const char kOfflineStagingDir[] = "/var/tmp/orv/stagingdirectory";
// The configure command: the signature files copied from its floppy (with
// the trailing slash), the keyring of the keys its programs are signed with
// (a binary export, in the key directory) and the record of the task whose
// program runs.
constexpr const char kSignatureDir[] = "/opt/orv/signature_files/";
constexpr const char kConfigureKeyring[] = "/opt/orv/data/keys/configure.gpg";
constexpr const char kConfigureRunningTask[] = "/opt/orv/vital/configure.running";

}  // namespace FixedPaths
