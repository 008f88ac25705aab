/*
 * Converts credentials between QString and the masked char strings of CGlobal, handing each clear
 * or allocated buffer to an owning object as soon as it exists.
 */
#include "rest/maskedcredential.h"

#include "orv/globalbase64.h"

#include <QByteArray>

#include <cstring>

namespace RestCredentials {

QString mask(const QString& plain)
{
    if (plain.isEmpty())
        return QString();
    CGlobal::SecretBytes bytes;
    bytes.bytes = plain.toUtf8();
    const CGlobal::MallocBlock<char> masked(CGlobal::maskString(bytes.bytes.constData()));
    return masked ? QString::fromLatin1(masked.get()) : QString();
}

CGlobal::SecretBlock<char> unmask(const QString& masked)
{
    if (masked.isEmpty())
        return CGlobal::secretBlock<char>(nullptr, 0);
    // Latin-1 here mirrors the fromLatin1() of mask(), so the masked bytes come back one for one.
    const QByteArray text = masked.toLatin1();
    char* plain = CGlobal::unmaskString(text.constData());
    return CGlobal::secretBlock(plain, plain ? std::strlen(plain) : 0);
}

QString unmaskedText(const QString& masked)
{
    const CGlobal::SecretBlock<char> plain = unmask(masked);
    return plain ? QString::fromUtf8(plain.get()) : QString();
}

}  // namespace RestCredentials
