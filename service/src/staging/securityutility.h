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

    // The update engine's own files in the staging directory, by the signed
    // hash lists the baseline brings or the checksum list of its version.
    virtual int verifyDqmFiles(const QString& stagingDirectory) = 0;
};

typedef QSharedPointer<CSecurityUtility> CSecurityUtilitySharedPtr;
