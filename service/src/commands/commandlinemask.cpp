#include "commands/commandlinemask.h"

#include "orv/baseconstants.h"
#include "orv/globalstaging.h"

#include <QStringList>

namespace {

bool isCredentialKey(QString key)
{
    // A key written with a command prefix is still the key to a reader.
    while (key.startsWith(QLatin1Char('-')) || key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    key = key.trimmed();
    return key.compare(QStringLiteral("VMOUSERNAME"), Qt::CaseInsensitive) == 0 ||
           key.compare(QStringLiteral("VMOPASSWORD"), Qt::CaseInsensitive) == 0;
}

QString maskPiece(const QString& piece)
{
    const int equals = piece.indexOf(QLatin1Char('='));
    if (equals < 0) {
        QString masked = piece;
        CGlobal::maskUriCredentials(masked);
        return masked;
    }
    const QString key = piece.left(equals + 1);
    // Everything after the first "=" counts as the value: the parser drops
    // what follows a second "=", but it is still the user's secret.
    QString value = piece.mid(equals + 1);
    if (isCredentialKey(piece.left(equals)))
        return value.isEmpty() ? key : key + kSecretMask;
    CGlobal::maskUriCredentials(value);
    return key + value;
}

}  // namespace

QString maskCommandLineText(const QString& text)
{
    QStringList pieces = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString& piece : pieces)
        piece = maskPiece(piece);
    return pieces.join(QLatin1Char(' '));
}
