#include "commands/commandlinemask.h"

#include "orv/baseconstants.h"
#include "orv/globalstaging.h"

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

QString maskPiece(const QString& piece, const QStringList& secrets)
{
    if (secrets.contains(piece, Qt::CaseInsensitive))
        return kSecretMask;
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

// One argument masked whole; the words of its credential value, if any, are
// added to secrets.
QString maskArgument(const QString& argument, QStringList& secrets)
{
    QStringList pieces = argument.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (int i = 0; i < pieces.size(); ++i) {
        const int equals = pieces.at(i).indexOf(QLatin1Char('='));
        if (equals >= 0 && isCredentialKey(pieces.at(i).left(equals))) {
            // The value is the rest of the argument, whatever it holds.
            const QString key = pieces.at(i).left(equals + 1);
            const QString value = pieces.mid(i).join(QLatin1Char(' ')).mid(equals + 1);
            secrets << value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pieces.erase(pieces.begin() + i, pieces.end());
            pieces << (value.isEmpty() ? key : key + kSecretMask);
            break;
        }
        pieces[i] = maskPiece(pieces.at(i), QStringList());
    }
    return pieces.join(QLatin1Char(' '));
}

}  // namespace

QString maskCommandArguments(const QStringList& arguments)
{
    QStringList secrets;
    QStringList masked;
    for (const QString& argument : arguments)
        masked << maskArgument(argument, secrets);
    return masked.join(QLatin1Char(' '));
}

QStringList commandLineSecrets(const QStringList& arguments)
{
    QStringList secrets;
    for (const QString& argument : arguments)
        maskArgument(argument, secrets);
    return secrets;
}

QString maskCommandLineText(const QString& text, const QStringList& secrets)
{
    QStringList pieces = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString& piece : pieces)
        piece = maskPiece(piece, secrets);
    return pieces.join(QLatin1Char(' '));
}
