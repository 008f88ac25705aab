// CSecurityUtility: whether the files copied into a staging directory may be
// trusted. The executor factory hands one to each executor that stages; a
// verification gives 0 when it passed and 1 when it did not. Every trust
// anchor comes from the key directory (FixedPaths::kKeyDir).
#pragma once

#include <QSharedPointer>
#include <QString>

class CSecurityUtility
{
public:
    CSecurityUtility() = default;
    virtual ~CSecurityUtility() = default;
    CSecurityUtility(const CSecurityUtility&) = delete;
    CSecurityUtility& operator=(const CSecurityUtility&) = delete;

    // Every component package of the staging directory: self-extracting
    // ones by the unsigned-components checksum list, RPM packages by their
    // signature and signer or else by that list.
    virtual int verifyComponents(const QString& stagingDirectory) = 0;
    // Digests and signature of one RPM package.
    virtual int verifyRpmSignature(const QString& rpmPath) = 0;
    // The update engine's own files in the staging directory, by the signed
    // hash lists the baseline brings or the checksum list of its version.
    virtual int verifyDqmFiles(const QString& stagingDirectory) = 0;
    // The maker's package-signing keys in the package tool's key ring.
    virtual int importKnownKeys() = 0;
    // Whether one RPM package is signed with one of the maker's keys.
    virtual int isSignedByKnownKey(const QString& rpmPath) = 0;
};

typedef QSharedPointer<CSecurityUtility> CSecurityUtilitySharedPtr;
