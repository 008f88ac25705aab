/*
 * These helpers answer a missing or unsuitable element with a null record, an empty list or a
 * default value, so a caller can read a report without testing each step. Both flag and integer
 * read through text, which accepts a string member and treats another kind as no text.
 */
#include "engine/enginereportfields.h"

#include "orv/log.h"

#include <QFileInfo>
#include <QVariant>

namespace EngineReportFields {

HSharedPtr load(const QString& path)
{
    // A missing report is the callers' to tell; anything else in its place
    // is judged on the open file, and no more than the bound is read.
    const QFileInfo info(path);
    // The existence test follows links, so a link to nothing fails it; the second test sends such
    // a link on to the loader instead of passing it over as a missing report.
    if (!info.exists() && !info.isSymLink())
        return HSharedPtr();
    QString why;
    HSharedPtr record = CHIntent::loadFromXmlFile(path, kMaxReportBytes, &why);
    if (!why.isEmpty())
        ORV_LOG_ERROR(QStringLiteral("%1: %2").arg(path, why));
    return record;
}

HIntentList recordsAt(const CHIntent& record, const QString& name)
{
    bool ok = false;
    const HIntentList list = record.getHIntentListValue(name, ok);
    if (ok)
        return list;
    const HSharedPtr single = record.getHIntentValue(name, ok);
    return single ? HIntentList{single} : HIntentList();
}

QString text(const CHIntent& record, const QString& name, bool* hasText)
{
    const QVariant value = record.value(name);
    const bool isText = value.userType() == QMetaType::QString;
    if (hasText)
        *hasText = isText;
    return isText ? value.toString() : QString();
}

bool flag(const CHIntent& record, const QString& name)
{
    const QString value = text(record, name);
    return !value.isEmpty() && value != QLatin1String("0") &&
           value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

qlonglong integer(const CHIntent& record, const QString& name, bool* isNumber)
{
    if (isNumber)
        *isNumber = false;
    bool hasText = false;
    const QString value = text(record, name, &hasText);
    if (!hasText)
        return CHIntent::kMissingLongLong;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok, 10);
    if (isNumber)
        *isNumber = ok;
    // A number beyond the 64-bit range fails the conversion too and gives 0 with isNumber false.
    return ok ? number : 0;
}

}  // namespace EngineReportFields
