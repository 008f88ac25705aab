// The SQL of a normalised condition (CConditionParser::parse), shared by the
// queries of one class and the joined queries: each resolves the names and
// values of a comparison its own way.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvrecords {

// The text of a braced value: without its quotes, "%20" back to a blank.
QString bracedText(const QString& value);

// Appends the condition to sql: AND, OR and brackets as they stand, each
// comparison ("left", "operator", "value" between list separators) as the
// text that comparison makes of its three parts. False when a comparison has
// not three parts or comparison gives empty text.
bool appendConditionSql(const QString& normalised, QString& sql,
                        const std::function<QString(const QStringList& parts)>& comparison);

}  // namespace orvrecords
