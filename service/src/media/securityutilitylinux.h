// CSecurityUtilityLinux: the security utility with the host's tools
// (sha512sum, rpm, tar) and the signature check of CGlobal. Tools run as child
// processes without a shell, with absolute paths or the fixed names of the
// engine's files as their words, in the staging directory as the child's own
// working directory; the process's working directory never changes. The
// staging directory passes the staging-directory check and the key
// directory the safe-directory check before anything is read.
//
// securityutilitylinux.cpp: the class frame and the engine's files.
// securityutilitylinuxpackages.cpp: the component packages.
// securityutilitylinuxkeys.cpp: the package-signing keys, their record and
// the import of a folder of keys.
#pragma once

#include "media/securityutility.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct ProgramRun;

class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    // One of the maker's package-signing keys: eight lower-case hex digits
    // each.
    struct KnownKey {
        QString identifier;
        QString release;
        // "gpg-pubkey-<identifier>-<release>", as the key ring lists it.
        QString packageName() const;
        // "<IDENTIFIER>.pub" in the key directory.
        QString fileName() const;
    };

    CSecurityUtilityLinux() = default;
    ~CSecurityUtilityLinux() override = default;

    // A self-extracting package ("*.tsexe") passes by its line in the
    // check of the unsigned-components list; an RPM package by a checksig
    // line with a signature and a signer among the known key packages, or
    // else by that list. 0 only when every package passed.
    int verifyComponents(const QString& stagingDirectory) override;
    // rpm's digest and signature check of one package: its line must name a
    // signature that verified, never only digests.
    int verifyRpmSignature(const QString& rpmPath) override;
    // By the aggregate hash list when the staging directory holds one, else
    // by the single hash, else by the checksum list of the version that the
    // engine's build file names.
    int verifyDqmFiles(const QString& stagingDirectory) override;
    // The keys of knownkeys.txt that the key ring lacks, imported from their
    // files in the key directory; 0 when none is missing or the import
    // succeeded, 1 otherwise (also when no key is known).
    int importKnownKeys() override;
    // The package's signing key, from rpm's signature tags, is one of the
    // keys of knownkeys.txt.
    int isSignedByKnownKey(const QString& rpmPath) override;

    // The record file's entries (split at ";", empty ones kept) with the
    // known keys' package names merged in (and recorded); empty when the
    // record file cannot be read.
    QStringList getKnownKeyPackages();
    // The entry and ";" added to the record file, written anew beside it and
    // renamed over it; false when it could not be.
    bool addKnownKeyPackage(const QString& entry);
    // The keys of knownkeys.txt in its order; lines that are no key are
    // logged and left out.
    static QList<KnownKey> knownKeys();

    // IMPORTKEYS: the key files of a folder (one named by a relative path is
    // taken from the working directory) and of the "*.gz" archives in it,
    // unpacked there, imported unless the record knows them installed; 0
    // when nothing new was needed or one key went in, 1 when the folder
    // holds no key file, is refused, or every import failed.
    int importPublicKeyArchive(const QString& directory);
    int importKeysFromTarball(const QString& location);

    // The first blank-separated field of the first line of text that holds
    // key (letter case ignored); empty when none does.
    static QString splitCommandOutput(const QString& text, const QString& key);

private:
    // The signer query of one package: ran is false when rpm did not run
    // to its end; keyId as signerKeyId gives it.
    struct SignerQuery {
        bool ran = false;
        QString keyId;
    };

    int verifyRpmComponents();
    // The signer of one staged package, given by name, as its query found
    // it, against the key packages installed now.
    int verifyRpmSigner(const QString& rpmName, const SignerQuery& signer, const QStringList& installedKeyPackages);
    // Removes every name that the unsigned-components list vouches for; 0
    // when none is left.
    int verifyComponentChecksums(QStringList& components);
    // The installed key packages ("gpg-pubkey-..."), one per entry.
    static QStringList installedKeyPackages();
    // The signing key's identifier (its last eight hex digits, lower case)
    // from rpm's signature tags of the package, given as rpm's standard
    // input so that no name of it reaches rpm; empty for an unsigned
    // package. ran is false when rpm did not run to its end.
    static QString signerKeyId(const QString& rpmPath, bool& ran);
    // The signers of these packages, in their order: the packages whose
    // paths rpm takes as they are in one rpm run, the others (and all of
    // them when that run does not give one record per package) each with
    // signerKeyId.
    static QList<SignerQuery> signerKeyIds(const QStringList& rpmPaths);

    // An archive of the folder unpacked into it when its listing holds only
    // files and folders below it (no absolute name, no "..", no link).
    static void unpackKeyArchive(const QString& folder, const QString& archive);
    // The installed packages whose names hold keyName, joined by blanks;
    // empty when none does or the query did not run (logged).
    static QString installedPackagesNamed(const QString& keyName);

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
    // A tool run without a shell in the working directory (its input the
    // file at inputPath when given), waited for on the clock.
    static ProgramRun runTool(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                              QByteArray& output, QByteArray& errors, int timeoutMs,
                              const QString& inputPath = QString());
    // Whether the run ended by itself with status 0.
    static bool succeeded(const ProgramRun& run);

    // The staged hash list's signature file checked with the key of the key
    // directory (a copy of the key is left beside the list).
    static bool listIsSigned(const QString& stagingDirectory, const QString& list, const QString& signature,
                             const QString& key, bool subjectPublicKeyInfo);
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
