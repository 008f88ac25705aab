// Signature files (".compsig") in the form CGlobal::verifyHasSignature
// reads, made with the openssl tool: a text header that carries the Base64
// signature between "Signature: " and "Fingerprint Length", then the signed
// part, which begins with the image marker. The signature covers the signed
// part and the checked file's first `covered` bytes (all of it when -1).
#pragma once

#include "testsupport.h"
#include "toolrun.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvtest {

inline const QByteArray kImageMarker("ZQIMAGE\0", 8);

// padHeader filler bytes go between the header's text and the signed part.
// With publicKey the openssl tool must agree that the signature verifies.
// False when a step failed.
inline bool writeCompsig(const QString& file, const QString& compsig, const QString& privateKey,
                         const QByteArray& signedPart, int padHeader = 0, qint64 covered = -1,
                         const QString& publicKey = QString())
{
    QByteArray content = readTextFile(file);
    if (covered >= 0)
        content.truncate(int(covered));
    const QString data = compsig + QStringLiteral(".signed");
    const QString signature = compsig + QStringLiteral(".bin");
    bool ok =
        writeTextFile(data, signedPart + content) &&
        runTool(QStringLiteral("openssl"), {"dgst", "-sha512", "-sign", privateKey, "-out", signature, data}).rc == 0;
    if (ok && !publicKey.isEmpty())
        ok =
            runTool(QStringLiteral("openssl"), {"dgst", "-sha512", "-verify", publicKey, "-signature", signature, data})
                .rc == 0;
    const QByteArray b64 = readTextFile(signature).toBase64();
    QFile::remove(data);
    QFile::remove(signature);
    if (!ok)
        return false;
    QByteArray wrapped;
    for (int i = 0; i < b64.size(); i += 64)
        wrapped += b64.mid(i, 64) + "\n";
    const QByteArray header = "Image Version: 1.0\nSignature: " + wrapped + "Fingerprint Length: 64\n";
    return writeTextFile(compsig, header + QByteArray(padHeader, '#') + signedPart);
}

}  // namespace orvtest
