// Records to and from XML in three layouts: the attribute layout (any plain
// document, such as the update engine's reports), the typed layout (the
// record model's own form that keeps every kind) and the class layout (plain
// XML read into registered classes).
//
// Every reader consumes exactly its own element, end tag included, so nesting
// is followed by depth and not by element names; children built while reading
// are put into their parent as they are, without cloning, so reading stays
// linear in the size of the document.
#include "orv/chintent.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Moves to the start of the document; false when there is none.
bool seekStartDocument(QXmlStreamReader& reader)
{
    while (!reader.atEnd() && !reader.hasError() && reader.tokenType() != QXmlStreamReader::StartDocument)
        reader.readNext();
    return reader.tokenType() == QXmlStreamReader::StartDocument;
}

// A top-level element that held text only: a record of its own with that text.
HSharedPtr textOnlyRecord(const QString& elementName, const QString& text)
{
    HSharedPtr record(new CHIntent(QStringLiteral("anonymous")));
    record->setStringValue(elementName, text);
    return record;
}

bool stopped(const QXmlStreamReader& reader)
{
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::EndDocument ||
           reader.tokenType() == QXmlStreamReader::Invalid;
}

// Moves to the next start tag when the name of the element is not known yet.
bool advanceToElement(QXmlStreamReader& reader, QString& elementName, bool& ended)
{
    if (!elementName.isEmpty())
        return true;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            elementName = reader.name().toString();
            return true;
        }
        if (stopped(reader))
            break;
    }
    ended = true;
    return false;
}

// Reads up to and including the end tag of the element whose start tag is
// current.
void skipElement(QXmlStreamReader& reader, bool& ended)
{
    int depth = 1;
    while (depth > 0) {
        reader.readNext();
        if (reader.isStartElement())
            ++depth;
        else if (reader.isEndElement())
            --depth;
        else if (stopped(reader)) {
            ended = true;
            return;
        }
    }
}

// True for an integer of 1 or more and for "true" in any letter case.
bool textToBool(const QString& text)
{
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    if (ok)
        return number >= 1;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

template <typename T> T& heldMutable(QVariant* v)
{
    return *static_cast<T*>(v->data());
}

}  // namespace

// --- Writing ---

QString CHIntent::toXml(bool attributeLayout) const
{
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (attributeLayout)
        writeXmlAttributes(writer, QString());
    else
        writeXmlRecord(writer);
    return out;
}

void CHIntent::writeAttributeMembers(QXmlStreamWriter& writer) const
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().contains(QStringLiteral("__attr")))
            writer.writeAttribute(QString(it.key()).remove(QStringLiteral("__attr")), it.value()->toString());
    }
}

void CHIntent::writeXmlAttributes(QXmlStreamWriter& writer, const QString& elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? m_className : elementName);
    writeAttributeMembers(writer);
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString& name = it.key();
        if (isReservedName(name) || name.contains(QStringLiteral("__attr")))
            continue;
        const QVariant* v = it.value();
        const int type = v->userType();
        if (type == QMetaType::QString && name.contains(QStringLiteral("__value"))) {
            writer.writeCharacters(v->toString());
        } else if (type == QMetaType::LongLong) {
            writer.writeTextElement(name, QString::number(v->toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeTextElement(name, v->toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (type == QMetaType::Double) {
            writer.writeTextElement(name, formatDouble(v->toDouble()));
        } else if (type == QMetaType::QString) {
            writer.writeTextElement(name, v->toString());
        } else if (type == QMetaType::QStringList) {
            for (const QString& entry : *static_cast<const QStringList*>(v->constData())) {
                writer.writeStartElement(name);
                writer.writeCDATA(entry);
                writer.writeEndElement();
            }
        } else if (type == g_intListMetaTypeId) {
            for (qlonglong entry : *static_cast<const IntList*>(v->constData()))
                writer.writeTextElement(name, QString::number(entry));
        } else if (type == g_doubleListMetaTypeId) {
            for (double entry : *static_cast<const DoubleList*>(v->constData()))
                writer.writeTextElement(name, formatDouble(entry));
        } else if (type == g_boolListMetaTypeId) {
            for (bool entry : *static_cast<const BoolList*>(v->constData()))
                writer.writeTextElement(name, entry ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (type == g_hSharedPtrMetaTypeId) {
            (*static_cast<const HSharedPtr*>(v->constData()))->writeXmlAttributes(writer, name);
        } else if (type == g_hIntentListMetaTypeId) {
            for (const HSharedPtr& child : *static_cast<const HIntentList*>(v->constData()))
                child->writeXmlAttributes(writer, name);
        }
    }
    writer.writeEndElement();
}

void CHIntent::writeXmlRecord(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("CHIntent"));
    writer.writeAttribute(QStringLiteral("CType"), m_className);
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QVariant* v = it.value();
        const int type = v->userType();
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        if (type == QMetaType::LongLong) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(v->toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
            writer.writeCharacters(v->toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (type == QMetaType::Double) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
            writer.writeCharacters(formatDouble(v->toDouble()));
        } else if (type == QMetaType::QString) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
            writer.writeCDATA(v->toString());
        } else if (type == QMetaType::QStringList) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
            for (const QString& entry : *static_cast<const QStringList*>(v->constData())) {
                writer.writeStartElement(QStringLiteral("string"));
                writer.writeCDATA(entry);
                writer.writeEndElement();
            }
        } else if (type == g_intListMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("IntList"));
            for (qlonglong entry : *static_cast<const IntList*>(v->constData()))
                writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(entry));
        } else if (type == g_doubleListMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("DoubleList"));
            for (double entry : *static_cast<const DoubleList*>(v->constData()))
                writer.writeTextElement(QStringLiteral("double"), formatDouble(entry));
        } else if (type == g_boolListMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("BoolList"));
            for (bool entry : *static_cast<const BoolList*>(v->constData()))
                writer.writeTextElement(QStringLiteral("bool"),
                                        entry ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (type == g_hIntentListMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("HIntentList"));
            for (const HSharedPtr& child : *static_cast<const HIntentList*>(v->constData()))
                child->writeXmlRecord(writer);
        } else if (type == g_hSharedPtrMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("CHIntent"));
            (*static_cast<const HSharedPtr*>(v->constData()))->writeXmlRecord(writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// --- Reading ---

HSharedPtr CHIntent::loadFromXmlFile(const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return HSharedPtr();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    QXmlStreamReader reader(&file);
    return fromXmlReader(reader, true);
}

HSharedPtr CHIntent::fromXml(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return fromXmlReader(reader, true);
}

HSharedPtr CHIntent::fromTypedXml(const QString& text)
{
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return fromXmlReader(reader, false);
}

HSharedPtr CHIntent::fromXmlByClass(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    if (!seekStartDocument(reader))
        return HSharedPtr();
    QString elementName;
    HSharedPtr parent;
    bool ended = false;
    HSharedPtr record = readClassElement(reader, elementName, parent, nullptr, ended);
    return ended ? HSharedPtr() : record;
}

HSharedPtr CHIntent::fromXmlReader(QXmlStreamReader& reader, bool attributeLayout)
{
    if (!seekStartDocument(reader))
        return HSharedPtr();
    QString elementName;
    HSharedPtr parent;
    bool ended = false;
    HSharedPtr record = attributeLayout ? readXmlAttributes(reader, elementName, parent, ended)
                                        : readXmlRecord(reader, elementName, ended);
    return ended ? HSharedPtr() : record;
}

// Joins a child element to the record of its parent element: the first
// occurrence of a name sets a member, a repeated one turns it into a list.
void CHIntent::joinXmlChild(const QString& name, const HSharedPtr& record, const QString& text, bool byClass,
                            bool firstOccurrence)
{
    QVariant* v = findMember(name);
    if (!v) {
        if (record)
            adoptHIntent(name, record);
        else
            setStringValue(name, text);
        return;
    }
    const int type = v->userType();
    if (type == QMetaType::QString) {
        // A class's own string member takes the first element's text.
        if (byClass && firstOccurrence) {
            *v = QVariant(text);
            return;
        }
        const QStringList pair{v->toString(), text};
        *v = QVariant(pair);
    } else if (type == QMetaType::QStringList) {
        heldMutable<QStringList>(v).append(text);
    } else if (type == g_hSharedPtrMetaTypeId) {
        HIntentList list{*static_cast<const HSharedPtr*>(v->constData())};
        if (record) {
            record->setParent(this);
            list.append(record);
        }
        *v = QVariant::fromValue(list);
    } else if (type == g_hIntentListMetaTypeId) {
        if (record) {
            record->setParent(this);
            heldMutable<HIntentList>(v).append(record);
        }
    } else if (byClass) {
        bool ok = false;
        if (type == QMetaType::Bool) {
            *v = QVariant(textToBool(text));
        } else if (type == QMetaType::Double) {
            const double number = text.toDouble(&ok);
            if (ok)
                *v = QVariant(number);
        } else if (type == QMetaType::LongLong) {
            const qlonglong number = text.toLongLong(&ok, 10);
            if (ok)
                *v = QVariant(number);
        } else if (type == g_intListMetaTypeId) {
            heldMutable<IntList>(v).append(text.toLongLong(&ok, 10));
        } else if (type == g_doubleListMetaTypeId) {
            heldMutable<DoubleList>(v).append(text.toDouble(&ok));
        } else if (type == g_boolListMetaTypeId) {
            heldMutable<BoolList>(v).append(textToBool(text));
        }
    }
}

HSharedPtr CHIntent::readXmlAttributes(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent, bool& ended)
{
    if (!advanceToElement(reader, elementName, ended))
        return HSharedPtr();
    const QXmlStreamAttributes attributes = reader.attributes();
    HSharedPtr record;
    QString text;
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!record)
                record = HSharedPtr(new CHIntent(elementName));
            QString childName = reader.name().toString();
            readXmlAttributes(reader, childName, record, ended);
            if (ended)
                break;
        } else if (reader.isCharacters()) {
            text.append(reader.text());
        } else if (reader.isEndElement()) {
            if (!attributes.isEmpty()) {
                if (!record)
                    record = HSharedPtr(new CHIntent(elementName));
                for (const QXmlStreamAttribute& attribute : attributes)
                    record->setStringValue(attribute.name() + QStringLiteral("__attr"), attribute.value().toString());
                if (!text.isEmpty())
                    record->setStringValue(elementName + QStringLiteral("__value"), text);
            }
            if (parent)
                parent->joinXmlChild(elementName, record, text, false, false);
            break;
        } else if (stopped(reader)) {
            ended = true;
            break;
        }
    }
    if (!parent && !elementName.isEmpty() && !record && !ended)
        record = textOnlyRecord(elementName, text);
    return record;
}

HSharedPtr CHIntent::readXmlByClass(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent, bool& ended)
{
    return readClassElement(reader, elementName, parent, nullptr, ended);
}

HSharedPtr CHIntent::readClassElement(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent,
                                      QSet<QString>* joinedNames, bool& ended)
{
    if (!advanceToElement(reader, elementName, ended))
        return HSharedPtr();
    HSharedPtr record;
    QString text;
    QSet<QString> childNames;
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!record)
                record = HSharedPtr(createInstance(elementName, true));
            QString childName = reader.name().toString();
            readClassElement(reader, childName, record, &childNames, ended);
            if (ended)
                break;
        } else if (reader.isCharacters()) {
            text = reader.text().toString();
        } else if (reader.isEndElement()) {
            if (parent) {
                bool first = true;
                if (joinedNames) {
                    first = !joinedNames->contains(elementName);
                    joinedNames->insert(elementName);
                }
                parent->joinXmlChild(elementName, record, text, true, first);
            }
            break;
        } else if (stopped(reader)) {
            ended = true;
            break;
        }
    }
    if (!parent && !elementName.isEmpty() && !record && !ended)
        record = textOnlyRecord(elementName, text);
    return record;
}

HSharedPtr CHIntent::readXmlRecord(QXmlStreamReader& reader, QString& elementName, bool& ended)
{
    if (!advanceToElement(reader, elementName, ended))
        return HSharedPtr();
    const QXmlStreamAttributes attributes = reader.attributes();
    QString className = QStringLiteral("NULL");
    if (attributes.hasAttribute(QLatin1String("CType"))) {
        className = attributes.value(QLatin1String("CType")).toString();
        if (className == QStringLiteral("NULL")) {
            skipElement(reader, ended);
            return HSharedPtr();
        }
    }
    HSharedPtr record;
    if (elementName == QStringLiteral("CHIntent"))
        record = HSharedPtr(createInstance(className, true));
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!record) {
                skipElement(reader, ended);
                if (ended)
                    break;
                continue;
            }
            const QXmlStreamAttributes memberAttributes = reader.attributes();
            const QString type = memberAttributes.value(QLatin1String("Type")).toString();
            const QString name = memberAttributes.value(QLatin1String("Name")).toString();
            const bool isMember = reader.name() == QStringLiteral("Member");
            if (type == QStringLiteral("CHIntent")) {
                // The member holds one nested record element.
                bool stored = false;
                while (true) {
                    reader.readNext();
                    if (reader.isStartElement()) {
                        if (stored) {
                            skipElement(reader, ended);
                        } else {
                            QString nested = QStringLiteral("CHIntent");
                            HSharedPtr child = readXmlRecord(reader, nested, ended);
                            if (child)
                                record->adoptHIntent(name, child);
                            stored = true;
                        }
                        if (ended)
                            break;
                    } else if (reader.isEndElement()) {
                        break;
                    } else if (stopped(reader)) {
                        ended = true;
                        break;
                    }
                }
            } else if (isMember && (type == QLatin1String("StringList") || type == QLatin1String("IntList") ||
                                    type == QLatin1String("DoubleList") || type == QLatin1String("BoolList") ||
                                    type == QLatin1String("HIntentList"))) {
                readXmlMember(reader, type, QStringLiteral("Member"), name, record, ended);
            } else if (isMember) {
                const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (reader.hasError()) {
                    ended = true;
                    break;
                }
                bool ok = false;
                if (type == QLatin1String("Bool")) {
                    record->setBoolValue(name, textToBool(text));
                } else if (type == QLatin1String("Double")) {
                    const double number = text.toDouble(&ok);
                    if (ok)
                        record->setDoubleValue(name, number);
                } else if (type == QLatin1String("LongLong")) {
                    const qlonglong number = text.toLongLong(&ok, 10);
                    if (ok)
                        record->setLongLongValue(name, number);
                } else if (type == QLatin1String("String")) {
                    record->setStringValue(name, text);
                }
            } else {
                skipElement(reader, ended);
            }
            if (ended)
                break;
        } else if (reader.isEndElement()) {
            break;
        } else if (stopped(reader)) {
            ended = true;
            break;
        }
    }
    return record;
}

void CHIntent::readXmlMember(QXmlStreamReader& reader, const QString& type, const QString& elementName,
                             const QString& memberName, HSharedPtr record, bool& ended)
{
    Q_UNUSED(elementName);
    QStringList strings;
    IntList integers;
    DoubleList doubles;
    BoolList bools;
    HIntentList records;
    const bool recordList = type == QLatin1String("HIntentList");
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString entry = reader.name().toString();
            if (recordList) {
                if (entry.compare(QLatin1String("chintent"), Qt::CaseInsensitive) == 0) {
                    QString nested = QStringLiteral("CHIntent");
                    HSharedPtr child = readXmlRecord(reader, nested, ended);
                    if (child)
                        records.append(child);
                } else {
                    skipElement(reader, ended);
                }
                if (ended)
                    break;
                continue;
            }
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError()) {
                ended = true;
                break;
            }
            bool ok = false;
            if (type == QLatin1String("StringList") &&
                entry.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0) {
                strings.append(text);
            } else if (type == QLatin1String("IntList") &&
                       entry.compare(QLatin1String("qlonglong"), Qt::CaseInsensitive) == 0) {
                const qlonglong number = text.toLongLong(&ok, 10);
                if (ok)
                    integers.append(number);
            } else if (type == QLatin1String("DoubleList") &&
                       entry.compare(QLatin1String("double"), Qt::CaseInsensitive) == 0) {
                const double number = text.toDouble(&ok);
                if (ok)
                    doubles.append(number);
            } else if (type == QLatin1String("BoolList") &&
                       entry.compare(QLatin1String("bool"), Qt::CaseInsensitive) == 0) {
                bools.append(textToBool(text));
            }
        } else if (reader.isEndElement()) {
            break;
        } else if (stopped(reader)) {
            ended = true;
            break;
        }
    }
    if (!record)
        return;
    if (type == QLatin1String("StringList"))
        record->setStringListValue(memberName, strings);
    else if (type == QLatin1String("IntList"))
        record->setIntListValue(memberName, integers);
    else if (type == QLatin1String("DoubleList"))
        record->setDoubleListValue(memberName, doubles);
    else if (type == QLatin1String("BoolList"))
        record->setBoolListValue(memberName, bools);
    else if (recordList)
        record->adoptHIntentList(memberName, records);
}
