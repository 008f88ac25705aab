/*
 * Turns a normalised condition into SQL token by token, leaving the wording of each comparison to
 * the caller's function, which can use bracedText() to decode values.
 */
#include "records/conditionsql.h"

#include "database/dbsupport.h"

namespace orvrecords {

QString bracedText(const QString& value)
{
    // The first character is dropped unchecked, so value must start with its quote: "x%20y" gives
    // x y.
    QString text = value.mid(1);
    if (text.endsWith(QLatin1Char('"')))
        text.chop(1);
    text.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return text;
}

bool appendConditionSql(const QString& normalised, QString& sql,
                        const std::function<QString(const QStringList& parts)>& comparison)
{
    // Splitting at blanks works because those inside braced values are encoded as %20.
    const QStringList tokens = normalised.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        if (token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("(") ||
            token == QLatin1String(")")) {
            sql += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        const QStringList parts = token.split(orvdb::kListSeparator);
        // A braced value holding the separator cannot be told apart from it.
        if (parts.size() != 3)
            return false;
        const QString text = comparison(parts);
        // On failure sql keeps what was appended so far.
        if (text.isEmpty())
            return false;
        sql += text;
    }
    return true;
}

}  // namespace orvrecords
