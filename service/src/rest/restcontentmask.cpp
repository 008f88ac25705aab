/*
 * Masks secrets in a request body before it is logged. A body that parses as a JSON object or
 * array is rebuilt value by value and comes out compact; other text is masked in place by
 * patterns. Both ways end in the same URL masking, so a secret inside a link is covered whether or
 * not the body parses.
 */
#include "rest/restcontentmask.h"

#include "orv/baseconstants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

bool isSecretName(const QString& name)
{
    static const QRegularExpression secret(QStringLiteral("password|passphrase|key|token"),
                                           QRegularExpression::CaseInsensitiveOption);
    // This matches anywhere in the name, so "AuthToken" and "KeyId" both count.
    return name.contains(secret);
}

// The authority's user information, up to its last "@", of every URL, and
// the values of query or form parameters named like a secret ("?auth=",
// "&token=").
QString maskUrls(QString text)
{
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#\\s\"]*@"));
    // The "^" catches a form body whose first parameter is the secret, such as "token=abc&x=1",
    // where only "abc" is replaced.
    static const QRegularExpression query(
        QStringLiteral("((?:^|[?&;])[^=&;#\\s\"]*(?:pass|pwd|key|token|auth|secret|session|credential)[^=&;#\\s\"]*=)"
                       "[^&;#\\s\"]*"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(userInfo, QStringLiteral("\\1") + kSecretMask + QStringLiteral("@"));
    return text.replace(query, QStringLiteral("\\1") + kSecretMask);
}

QJsonValue maskValue(const QJsonValue& value)
{
    if (value.isString())
        return maskUrls(value.toString());
    if (value.isArray()) {
        QJsonArray masked;
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            masked.append(maskValue(array.at(i)));
        return masked;
    }
    if (value.isObject()) {
        QJsonObject masked;
        const QJsonObject object = value.toObject();
        // A secret name masks its whole value, even an object or array, without descending into
        // it. Other values are walked recursively.
        for (auto it = object.begin(); it != object.end(); ++it)
            masked.insert(it.key(), isSecretName(it.key()) ? QJsonValue(kSecretMask) : maskValue(it.value()));
        return masked;
    }
    return value;
}

}  // namespace

QString maskRequestContentForLog(const QString& content)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return QString::fromUtf8(QJsonDocument(maskValue(document.object()).toObject()).toJson(QJsonDocument::Compact));
    if (error.error == QJsonParseError::NoError && document.isArray())
        return QString::fromUtf8(QJsonDocument(maskValue(document.array()).toArray()).toJson(QJsonDocument::Compact));
    // Not JSON: a quoted member name like a secret's, and its value.
    static const QRegularExpression member(
        QStringLiteral(
            "(\"[^\"]*(?:password|passphrase|key|token)[^\"]*\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"?|[^,}\\]\\s]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString masked = content;
    masked.replace(member, QStringLiteral("\\1\"") + kSecretMask + QStringLiteral("\""));
    return maskUrls(masked);
}
