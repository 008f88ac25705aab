// CSecurityUtilityLinux: the security utility with the host's tools
// (sha512sum) and the signature check of CGlobal. Tools run as child
// processes without a shell, with absolute paths or the fixed names of the
// engine's files as their words, in the staging directory as the child's own
// working directory; the process's working directory never changes. The
// staging directory passes the staging-directory check and the key
// directory the safe-directory check before anything is read.
//
// securityutilitylinux.cpp: the class frame and the engine's files.
#pragma once

#include "staging/securityutility.h"

#include <QString>
#include <QStringList>

class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    CSecurityUtilityLinux() = default;
    ~CSecurityUtilityLinux() override = default;

    // By the aggregate hash list when the staging directory holds one, else
    // by the single hash, else by the checksum list of the version that the
    // engine's build file names.
    int verifyDqmFiles(const QString& stagingDirectory) override;

    // The first blank-separated field of the first line of text that holds
    // key (letter case ignored); empty when none does.
    static QString splitCommandOutput(const QString& text, const QString& key);

private:
    // The key directory's file of that name.
    static QString keyFile(const QString& name);
    // The key directory exists and passes the safe-directory check
    // (refusals logged).
    static bool keyDirectoryUsable();
    // The key directory's file written into the folder in place of what was
    // there, for whoever reads the staging directory later; no check reads
    // the copy. False (logged by the caller) when it could not be made.
    static bool copyKeyFile(const QString& name, const QString& folder);
    // The staging-directory check, without making a missing folder.
    static bool stagingDirectoryUsable(const QString& stagingDirectory);
    // A tool run without a shell in the working directory, waited for on
    // the clock: false when it did not run or not in time. output holds
    // what it printed on standard output, errors what it printed on
    // standard error.
    static bool runTool(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                        QByteArray& output, QByteArray& errors, int& exitCode, int timeoutMs);

    int verifyAggregateHashFiles(QString stagingDirectory);
    int verifyHashFiles(QString stagingDirectory);
    // The engine versions that build file names carry ("dqm810_b1.txt": 810).
    QStringList parseDqmBuildFileName(const QStringList& fileNames);
    // The first version whose checksum list verifies wins.
    int verifyDqmFilesForVersion(const QStringList& versions);
    int verifyVersionHash(const QString& version);

    // The staging directory of the verification in progress.
    QString m_stagingDirectory;
};
