// Credential masking of a URI: no crash, no hang; what follows the
// authority (path, query, fragment) is never masked away.
#include "fuzzinput.h"
#include "orv/globalstaging.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString uri = orvfuzz::text(data, size);
    QString masked = uri;
    CGlobal::maskUriCredentials(masked);
    if (masked == uri)
        return 0;
    static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://"));
    const QRegularExpressionMatch match = scheme.match(uri);
    if (!match.hasMatch())
        orvfuzz::fail("masked a text without a scheme", uri);
    const QString rest = uri.mid(match.capturedEnd());
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    const int end = rest.indexOf(authorityEnd);
    if (end >= 0 && !masked.endsWith(rest.mid(end)))
        orvfuzz::fail("masking cut into the path", uri + QStringLiteral("\n---\n") + masked);
    return 0;
}
