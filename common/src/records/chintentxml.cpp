// Records to and from XML in three layouts: the attribute layout (any plain
// document, such as the update engine's reports), the typed layout (the
// record model's own form that keeps every kind) and the class layout (plain
// XML read into registered classes).
//
// Every reader consumes exactly its own element, end tag included, so nesting
// is followed by depth and not by element names; children built while reading
// are put into their parent as they are, without cloning, so reading stays
// linear in the size of the document.
//
// The readers recurse once per element level, so nesting is bounded: a
// document deeper than kMaxXmlDepth is refused, and the writers refuse records
// that would need more.
#include "orv/chintent.h"
#include "orv/globalfiles.h"
#include "orv/log.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Far deeper than any report of the update engine or any record of the agent.
constexpr int kMaxXmlDepth = 256;

// Counts the CXmlDepth guards alive on this thread, across whatever readers run on it. It falls
// back to its earlier value as the guards unwind, so one document's nesting does not carry over to
// the next, and reads on other threads are not added to it.
thread_local int t_xmlDepth = 0;

// One level of element nesting of the recursive readers. Beyond the bound
// the document fails with the reader's error.
class CXmlDepth
{
public:
    // The counter goes up before it is compared, so with a bound of 256 the 256th nested guard
    // still passes and the 257th is too deep. An error already set on the reader is kept, so the
    // first cause is the one reported.
    explicit CXmlDepth(QXmlStreamReader& reader) : m_tooDeep(++t_xmlDepth > kMaxXmlDepth)
    {
        if (m_tooDeep && !reader.hasError())
            reader.raiseError(QStringLiteral("XML nested deeper than %1 elements").arg(kMaxXmlDepth));
    }
    // Runs for a guard that was too deep as well, because the constructor counted that one too;
    // skipping it would leave the thread's counter one too high for later documents.
    ~CXmlDepth() { --t_xmlDepth; }
    // A copy would count down a second time for a single count up.
    CXmlDepth(const CXmlDepth&) = delete;
    CXmlDepth& operator=(const CXmlDepth&) = delete;
    bool tooDeep() const { return m_tooDeep; }

private:
    bool m_tooDeep;
};

// The readers' own refusals (depth) are worth a line in the log; malformed
// documents are the caller's to report.
HSharedPtr reportRefusal(const QXmlStreamReader& reader, const HSharedPtr& record)
{
    // CustomError is the kind raiseError sets, which tells the depth refusal from syntax errors.
    // The record is handed back untouched, so callers can wrap their return value in this call.
    if (reader.error() == QXmlStreamReader::CustomError)
        ORV_LOG_ERROR(QStringLiteral("XML document refused: %1").arg(reader.errorString()));
    return record;
}

// Moves to the start of the document; false when there is none.
bool seekStartDocument(QXmlStreamReader& reader)
{
    // A fresh reader stands before its first token, and the first readNext yields StartDocument
    // even when the text has no XML declaration. A reader already at StartDocument is not moved,
    // while one that is past it runs to the end and gives false.
    while (!reader.atEnd() && !reader.hasError() && reader.tokenType() != QXmlStreamReader::StartDocument)
        reader.readNext();
    return reader.tokenType() == QXmlStreamReader::StartDocument;
}

// A top-level element that held text only: a record of its own with that text.
HSharedPtr textOnlyRecord(const QString& elementName, const QString& text)
{
    // An element "a" holding the text "hi" becomes a record of class "anonymous" with the string
    // member a = "hi". Without this a document of a single text element would have nowhere to put
    // its text.
    HSharedPtr record(new CHIntent(QStringLiteral("anonymous")));
    record->setStringValue(elementName, text);
    return record;
}

// Tells that no further token will come, whether the document ended properly or broke off. The
// read loops test it after their own tokens, so reaching it inside an element means that the end
// tag is missing.
bool stopped(const QXmlStreamReader& reader)
{
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::EndDocument ||
           reader.tokenType() == QXmlStreamReader::Invalid;
}

// Moves to the next start tag when the name of the element is not known yet.
bool advanceToElement(QXmlStreamReader& reader, QString& elementName, bool& ended)
{
    // A name that is already set means that the reader stands on that element's start tag, as it
    // does in the recursive calls. Advancing here would skip the element's first child or its
    // text.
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
    // No start tag was found. The callers take ended as the signal to drop what they have and to
    // unwind.
    ended = true;
    return false;
}

// Reads up to and including the end tag of the element whose start tag is
// current.
void skipElement(QXmlStreamReader& reader, bool& ended)
{
    // The element whose start tag is current counts as 1. With one child inside, the count goes 1,
    // 2 at the child's start, 1 at its end and 0 at the element's own end tag. This is a loop and
    // not a recursion, so skipped content is not held to kMaxXmlDepth.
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

// Reads the elements inside the current one up to its end tag, each start
// tag handed to child; stops early once child or the document sets ended.
template <typename Child> void readChildElements(QXmlStreamReader& reader, bool& ended, Child child)
{
    // The callback must consume its element up to the end tag or set ended. If it returned
    // earlier, the child's own end tag would be taken for the end of the parent, and the parent's
    // remaining children would be read one level too high.
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            child();
            if (ended)
                return;
        } else if (reader.isEndElement()) {
            return;
        } else if (stopped(reader)) {
            ended = true;
            return;
        }
    }
}

// True for an integer of 1 or more and for "true" in any letter case.
bool textToBool(const QString& text)
{
    // "1" and "25" give true, "0" and "-3" false. Text that is no number falls through to the
    // comparison, where "TRUE" matches but "yes", an empty text or "true" with blanks around it do
    // not.
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    if (ok)
        return number >= 1;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Access to the value inside the variant for changing it in place, which spares copying a whole
// list out and back for each appended entry. The cast is unchecked: the caller must have compared
// userType() with T first.
template <typename T> T& heldMutable(QVariant* v)
{
    return *static_cast<T*>(v->data());
}

}  // namespace

// --- Writing ---

namespace {

// Position of the first character XML 1.0 cannot carry (anything below
// U+0020 but tab, LF and CR; U+FFFE, U+FFFF; a lone surrogate), or -1.
int firstUnwritable(const QString& text)
{
    // Works on UTF-16 units, and the position returned is an index of units. A high surrogate
    // followed by a low one is stepped over as a pair; a low one met by itself matches neither
    // test and is reported. For "ab" followed by U+0001 the result is 2.
    const QChar* p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if ((c >= 0x20 && c < 0xd800) || c == '\t' || c == '\n' || c == '\r' || (c >= 0xe000 && c <= 0xfffd))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// Null when the text can be written; otherwise why not, naming the text as
// what "name" ("member \"x\"", "class name \"C\"").
QString unwritableText(const char* what, const QString& name, const QString& text)
{
    // The null string is the "no objection" value throughout the refusal functions, so callers
    // test isNull() and not isEmpty(). The code is padded to four digits: a character of value 1
    // is reported as U+0001.
    const int at = firstUnwritable(text);
    if (at < 0)
        return QString();
    return QStringLiteral("%1 \"%2\" holds U+%3, which XML cannot carry")
        .arg(QLatin1String(what), name,
             QString::number(text.at(at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// An element or attribute name the readers give back unchanged: no prefix,
// no character outside the name rules of the reader.
bool isXmlName(const QString& name)
{
    // Digits, "-" and "." are accepted from the second character on, so "a-1" passes and "1a" does
    // not. A colon fails too, since the reader would split the name there into a prefix and a
    // local name.
    if (name.isEmpty())
        return false;
    bool ascii = true;
    for (int i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        if (c >= 0x80) {
            ascii = false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') &&
                   !(i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'))) {
            return false;
        }
    }
    if (ascii)
        return true;
    // Beyond ASCII the reader's own tables decide.
    if (firstUnwritable(name) >= 0)
        return false;
    // Parses an empty element of that name: the first readNext gives the start of the document,
    // the second the start tag. Comparing the name read with the one given makes sure that the
    // whole of it was taken as the name.
    QXmlStreamReader probe(QLatin1Char('<') + name + QLatin1String("/>"));
    probe.readNext();
    probe.readNext();
    return probe.isStartElement() && !probe.hasError() && probe.name() == name;
}

// Uses the same bound as the reading guards, so that what is written can be read back: depth 256
// passes, 257 is refused.
QString depthRefusal(int depth)
{
    return depth > kMaxXmlDepth ? QStringLiteral("record nested deeper than %1 XML elements").arg(kMaxXmlDepth)
                                : QString();
}

QString nameRefusal(const QString& name)
{
    return isXmlName(name) ? QString() : QStringLiteral("\"%1\" is not an XML name").arg(name);
}

// Text with every CR kept: a reader turns a raw CR into a line feed, so each
// goes out as a character reference.
void writeText(QXmlStreamWriter& writer, const QString& text)
{
    // "from" is the start of the part not written yet. For "a", CR, "b" this writes "a", the
    // reference, and then "b" after the loop. It is still 0 afterwards only if there was no CR,
    // because any CR moves it to at least 1, so the text is then written whole.
    int from = 0;
    for (int cr = text.indexOf(QLatin1Char('\r')); cr >= 0; cr = text.indexOf(QLatin1Char('\r'), from)) {
        if (cr > from)
            writer.writeCharacters(text.mid(from, cr - from));
        writer.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    if (from == 0)
        writer.writeCharacters(text);
    else if (from < text.size())
        writer.writeCharacters(text.mid(from));
}

// Used for string members in place of the writer's own function of that name, so that their text
// passes through writeText. Numbers and booleans can hold no CR and go to the writer directly.
void writeTextElement(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    writer.writeStartElement(name);
    writeText(writer, text);
    writer.writeEndElement();
}

// CDATA cannot hold a CR either; such a text goes out as escaped text.
void writeCData(QXmlStreamWriter& writer, const QString& text)
{
    // A character reference is not recognised inside CDATA, so a CR could not be escaped there. An
    // end marker within the text needs no care here, because writeCDATA splits it over two
    // sections.
    if (text.contains(QLatin1Char('\r')))
        writeText(writer, text);
    else
        writer.writeCDATA(text);
}

// An "__attr" member: an attribute named without the suffix.
QString attributeRefusal(const QString& memberName, const QVariant& value)
{
    // "id__attr" is checked as the attribute name "id". A member named just "__attr" leaves an
    // empty name and is refused. The value is judged in its toString() form, which is the form the
    // writers put out.
    const QString reason = nameRefusal(QString(memberName).remove(QStringLiteral("__attr")));
    return reason.isNull() ? unwritableText("member", memberName, value.toString()) : reason;
}

// True means that the caller must not write. The reason goes either to the caller's string or to
// the log, not to both, so a caller that passes a string has to report it.
bool refused(const QString& reason, QString* error)
{
    if (reason.isNull())
        return false;
    if (error)
        *error = reason;
    else
        ORV_LOG_ERROR(QStringLiteral("XML not written: %1").arg(reason));
    return true;
}

}  // namespace

// A dry run over the record and the records below it, made before the first character is written,
// so that a refusal leaves no half element in the writer. "depth" is the level of this record's
// own element, 1 for the outermost. The first reason found is returned, null if there is none. It
// has to follow the same choices as the two layout writers: a kind or a name handled differently
// there must be changed here too.
QString CHIntent::xmlRefusal(bool attributeLayout, const QString& elementName, int depth) const
{
    QString reason = depthRefusal(depth);
    // In the attribute layout the class or member name becomes a tag and must be an XML name. The
    // typed layout carries the class name as an attribute value, so there it need only consist of
    // writable characters.
    if (attributeLayout && reason.isNull())
        reason = nameRefusal(elementName.isEmpty() ? m_className : elementName);
    if (!attributeLayout && reason.isNull())
        reason = unwritableText("class name", m_className, m_className);
    // The loop condition ends the walk once a reason is set, which is why the branches below may
    // simply "continue" after storing one.
    for (auto it = m_members.cbegin(); it != m_members.cend() && reason.isNull(); ++it) {
        const QString& name = it.key();
        const QVariant* v = &it.value();
        const int type = v->userType();
        // Element depth of the values: entries of lists and records of a
        // typed member sit one level below their "Member" element.
        const int valueDepth = attributeLayout ? depth + 1 : depth + 2;
        // For an outermost record at depth 1, the attribute layout puts member elements at 2. The
        // typed layout has "Member" at 2 and list entries or nested records at 3.
        if (attributeLayout) {
            if (name.contains(QStringLiteral("__attr"))) {
                reason = attributeRefusal(name, *v);
                continue;
            }
            // The attribute writer leaves these members out, so their names and values cannot be a
            // reason to refuse.
            if (isReservedName(name))
                continue;
            // Such a string is written as the text of the record's own element. It opens no
            // element, hence its name need not be an XML name and it adds no depth; only the
            // characters of the text matter.
            if (type == QMetaType::QString && name.contains(QStringLiteral("__value"))) {
                reason = unwritableText("member", name, v->toString());
                continue;
            }
        } else {
            reason = unwritableText("member name", name, name);
            if (reason.isNull())
                reason = depthRefusal(depth + 1);
        }
        // Elements named by the member hold the values in the attribute layout.
        bool hasElements = true;
        // In the typed layout the string is the text of its "Member" element, which has been
        // checked above. In the attribute layout it gets an element of its own, so depth and name
        // are still to be checked.
        if (type == QMetaType::QString) {
            if (reason.isNull())
                reason = unwritableText("member", name, *static_cast<const QString*>(v->constData()));
            hasElements = attributeLayout;
        } else if (type == QMetaType::QStringList) {
            // An empty list produces no entry elements in either layout, so it can exceed no
            // depth, and in the attribute layout its name is not written and therefore not
            // checked.
            const QStringList& list = *static_cast<const QStringList*>(v->constData());
            hasElements = !list.isEmpty();
            for (int i = 0; i < list.size() && reason.isNull(); ++i)
                reason = unwritableText("member", name, list.at(i));
        } else if (type == g_intListMetaTypeId) {
            hasElements = !static_cast<const IntList*>(v->constData())->isEmpty();
        } else if (type == g_doubleListMetaTypeId) {
            hasElements = !static_cast<const DoubleList*>(v->constData())->isEmpty();
        } else if (type == g_boolListMetaTypeId) {
            hasElements = !static_cast<const BoolList*>(v->constData())->isEmpty();
        } else if (type == g_hSharedPtrMetaTypeId) {
            // The nested call checks the record's own depth and, in the attribute layout, its
            // element name, which is this member's name. Leaving hasElements false avoids checking
            // both again below.
            hasElements = false;
            if (reason.isNull())
                reason =
                    (*static_cast<const HSharedPtr*>(v->constData()))->xmlRefusal(attributeLayout, name, valueDepth);
        } else if (type == g_hIntentListMetaTypeId) {
            hasElements = false;
            for (const HSharedPtr& child : *static_cast<const HIntentList*>(v->constData())) {
                if (!reason.isNull())
                    break;
                reason = child->xmlRefusal(attributeLayout, name, valueDepth);
            }
        } else {
            // A kind not listed gets no element in the attribute layout, and in the typed layout a
            // single value sits directly in "Member".
            hasElements = attributeLayout &&
                          (type == QMetaType::LongLong || type == QMetaType::Bool || type == QMetaType::Double);
        }
        if (reason.isNull() && hasElements) {
            reason = depthRefusal(valueDepth);
            if (reason.isNull() && attributeLayout)
                reason = nameRefusal(name);
        }
    }
    return reason;
}

// Returns a null string on refusal. The check starts at depth 1 because the record is the root of
// the text. The output begins with the record's element: no XML declaration is written.
QString CHIntent::toXml(bool attributeLayout, QString* error) const
{
    if (refused(xmlRefusal(attributeLayout, QString(), 1), error))
        return QString();
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (attributeLayout)
        writeAttributeLayout(writer, QString());
    else
        writeTypedLayout(writer);
    return out;
}

// Writes just the "__attr" members into an element that the caller has opened. It must be called
// directly after the start tag, as the writer takes attributes only there. The members are first
// checked in one pass and then written in another, so a refusal leaves the caller's element
// without any of them.
bool CHIntent::writeAttributeMembers(QXmlStreamWriter& writer, QString* error) const
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().contains(QStringLiteral("__attr")) && refused(attributeRefusal(it.key(), it.value()), error))
            return false;
    }
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().contains(QStringLiteral("__attr")))
            writer.writeAttribute(QString(it.key()).remove(QStringLiteral("__attr")), it.value().toString());
    }
    return true;
}

// An empty elementName falls back to the class name. Depth is counted from this record's element
// as 1; elements that the caller already has open are not included. On false nothing has been
// written.
bool CHIntent::writeXmlAttributes(QXmlStreamWriter& writer, const QString& elementName, QString* error) const
{
    if (refused(xmlRefusal(true, elementName, 1), error))
        return false;
    writeAttributeLayout(writer, elementName);
    return true;
}

bool CHIntent::writeXmlRecord(QXmlStreamWriter& writer, QString* error) const
{
    if (refused(xmlRefusal(false, QString(), 1), error))
        return false;
    writeTypedLayout(writer);
    return true;
}

// The writers below write what xmlRefusal has let through.

void CHIntent::writeAttributeLayout(QXmlStreamWriter& writer, const QString& elementName) const
{
    // Attributes have to follow the start tag before any content, while the members come in the
    // container's order. So the members are walked twice, first for the attributes and then for
    // the text and child elements.
    writer.writeStartElement(elementName.isEmpty() ? m_className : elementName);
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().contains(QStringLiteral("__attr")))
            writer.writeAttribute(QString(it.key()).remove(QStringLiteral("__attr")), it.value().toString());
    }
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString& name = it.key();
        if (isReservedName(name) || name.contains(QStringLiteral("__attr")))
            continue;
        const QVariant* v = &it.value();
        const int type = v->userType();
        // This test has to come before the plain string branch, which would otherwise make an
        // element of the text. It is the counterpart of readXmlAttributes, which stores an
        // element's text under the element's name plus "__value". A member of another kind with
        // such a name is written as an ordinary element.
        if (type == QMetaType::QString && name.contains(QStringLiteral("__value"))) {
            writeText(writer, v->toString());
        } else if (type == QMetaType::LongLong) {
            writer.writeTextElement(name, QString::number(v->toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeTextElement(name, v->toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (type == QMetaType::Double) {
            writer.writeTextElement(name, formatDouble(v->toDouble()));
        } else if (type == QMetaType::QString) {
            writeTextElement(writer, name, v->toString());
        } else if (type == QMetaType::QStringList) {
            // A list is written as repeated elements of the member's name, and joinXmlChild
            // rebuilds it from the repetition. This layout does not keep the kind: a list of one
            // entry reads back through fromXml as a plain string, an empty one leaves no trace,
            // and numbers come back as text.
            for (const QString& entry : *static_cast<const QStringList*>(v->constData())) {
                writer.writeStartElement(name);
                writeCData(writer, entry);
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
            (*static_cast<const HSharedPtr*>(v->constData()))->writeAttributeLayout(writer, name);
        } else if (type == g_hIntentListMetaTypeId) {
            // Child records are written under the member's name and not under their class name, so
            // the class is not kept in this layout.
            for (const HSharedPtr& child : *static_cast<const HIntentList*>(v->constData()))
                child->writeAttributeLayout(writer, name);
        }
    }
    writer.writeEndElement();
}

void CHIntent::writeTypedLayout(QXmlStreamWriter& writer) const
{
    // The element names are fixed here, and class and member names travel as attribute values.
    // That is why this layout accepts member names that are no XML names, such as "1 a".
    writer.writeStartElement(QStringLiteral("CHIntent"));
    // A record read without a class is of class "NULL"; written as such the
    // reader would refuse it, so it goes out without one again.
    if (!m_className.isEmpty() && m_className != QStringLiteral("NULL"))
        writer.writeAttribute(QStringLiteral("CType"), m_className);
    // The "Type" texts below are a contract with readXmlRecord, readScalarMember and
    // readXmlMember, which compare them exactly, letter case included. The names of the list
    // entries are compared without regard to case.
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QVariant* v = &it.value();
        const int type = v->userType();
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        if (type == QMetaType::LongLong) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(v->toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
            // Capitalised here and in lower case in a BoolList; textToBool reads both.
            writer.writeCharacters(v->toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (type == QMetaType::Double) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
            writer.writeCharacters(formatDouble(v->toDouble()));
        } else if (type == QMetaType::QString) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
            writeCData(writer, v->toString());
        } else if (type == QMetaType::QStringList) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
            for (const QString& entry : *static_cast<const QStringList*>(v->constData())) {
                writer.writeStartElement(QStringLiteral("string"));
                writeCData(writer, entry);
                writer.writeEndElement();
            }
        } else if (type == g_intListMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("IntList"));
            // An empty list still leaves its "Member" with the type, so it reads back as an empty
            // list of its kind and not as a missing member.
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
                child->writeTypedLayout(writer);
        } else if (type == g_hSharedPtrMetaTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("CHIntent"));
            (*static_cast<const HSharedPtr*>(v->constData()))->writeTypedLayout(writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// --- Reading ---

HSharedPtr CHIntent::loadFromXmlFile(const QString& path, qint64 maxBytes, QString* why)
{
    // "why" is handed to the file read alone. A file that was read but does not parse gives a null
    // record with nothing added to "why".
    QByteArray bytes;
    if (!CGlobal::readBoundedFile(path, maxBytes, bytes, why))
        return HSharedPtr();
    // The reader takes the encoding from the document itself.
    QXmlStreamReader reader(bytes);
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
    // Text of nothing but white space counts as no document here, without starting a parser on it.
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return fromXmlReader(reader, false);
}

// The outermost element has no parent, so there is no set of joined names to pass. As in
// fromXmlReader, a document that broke off gives null and not the part read so far.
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
    return reportRefusal(reader, ended ? HSharedPtr() : record);
}

// The common end of the attribute and typed entry points. An empty elementName tells the reader to
// look for the root element itself. Reading stops at the root's end tag; if ended is set by then,
// the record is incomplete and is dropped.
HSharedPtr CHIntent::fromXmlReader(QXmlStreamReader& reader, bool attributeLayout)
{
    if (!seekStartDocument(reader))
        return HSharedPtr();
    QString elementName;
    HSharedPtr parent;
    bool ended = false;
    HSharedPtr record = attributeLayout ? readXmlAttributes(reader, elementName, parent, ended)
                                        : readXmlRecord(reader, elementName, ended);
    return reportRefusal(reader, ended ? HSharedPtr() : record);
}

// Joins a child element to the record of its parent element: the first
// occurrence of a name sets a member, a repeated one turns it into a list.
void CHIntent::joinXmlChild(const QString& name, const HSharedPtr& record, const QString& text, bool byClass,
                            bool firstOccurrence)
{
    // Called at the child's end tag. A null record means that the child held text only, and then
    // "text" is its value. Three "x" elements with "1", "2" and "3" first set the string "1", then
    // make the list "1", "2", and then append "3" to it.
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
        // The second record of a name turns the member into a list with the earlier record in
        // front. The list is stored directly and not through adoptHIntent, so the parent of the
        // new record has to be set here. A repeat that held text only has no record and adds no
        // entry.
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
        // In the class layout the kind that the member already has decides how the text is
        // converted. A single number that does not read leaves the member's value as it was. An
        // integer list entry that does not read goes in as 0, so the list keeps one entry per
        // element.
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
    // Reads one element and joins it to the parent. Text alone gives the parent a string member
    // and returns null; attributes or child elements give a record. An element "b" with the
    // attribute k = "2" and the text "t" becomes a record with k__attr = "2" and b__value = "t".
    const CXmlDepth depth(reader);
    if (depth.tooDeep() || !advanceToElement(reader, elementName, ended)) {
        ended = true;
        return HSharedPtr();
    }
    // Copied now because the reader gives the attributes of the current token, and the loop below
    // moves on at once. They are needed again at the end tag.
    const QXmlStreamAttributes attributes = reader.attributes();
    HSharedPtr record;
    QString text;
    while (true) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Created at the first child and not earlier, since a null record is how joinXmlChild
            // recognises a text-only element. It must exist before the call below, in which the
            // child joins itself to it; that is also why the call's result is not used.
            if (!record)
                record = HSharedPtr(new CHIntent(elementName));
            QString childName = reader.name().toString();
            readXmlAttributes(reader, childName, record, ended);
            if (ended)
                break;
        } else if (reader.isCharacters()) {
            // Appended because one element's text can arrive in several pieces, for instance
            // around a child element or a comment. White space between child elements is collected
            // as well.
            text.append(reader.text());
        } else if (reader.isEndElement()) {
            // Text is kept as a "__value" member only for an element with attributes. For an
            // element with children and no attributes it is dropped, which gets rid of the
            // indentation between the children.
            if (!attributes.isEmpty()) {
                if (!record)
                    record = HSharedPtr(new CHIntent(elementName));
                for (const QXmlStreamAttribute& attribute : attributes)
                    record->setStringValue(attribute.name() + QStringLiteral("__attr"), attribute.value().toString());
                if (!text.isEmpty())
                    record->setStringValue(elementName + QStringLiteral("__value"), text);
            }
            // Joining waits for the end tag, so a child that breaks off halfway does not reach its
            // parent.
            if (parent)
                parent->joinXmlChild(elementName, record, text, false, false);
            break;
        } else if (stopped(reader)) {
            ended = true;
            break;
        }
    }
    // Only for a root with neither attributes nor children. A nested element in that state has
    // already given its text to the parent.
    if (!parent && !elementName.isEmpty() && !record && !ended)
        record = textOnlyRecord(elementName, text);
    return record;
}

HSharedPtr CHIntent::readXmlByClass(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent, bool& ended)
{
    // Without a set of names each call counts as a first occurrence, so a string member that the
    // parent already has is replaced by the element's text and not turned into a list.
    return readClassElement(reader, elementName, parent, nullptr, ended);
}

HSharedPtr CHIntent::readClassElement(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent,
                                      QSet<QString>* joinedNames, bool& ended)
{
    // The same walk as readXmlAttributes, but records are made by createInstance from the element
    // name, and the members they bring along decide how the text is converted. Attributes are not
    // read in this layout.
    const CXmlDepth depth(reader);
    if (depth.tooDeep() || !advanceToElement(reader, elementName, ended)) {
        ended = true;
        return HSharedPtr();
    }
    HSharedPtr record;
    QString text;
    // The names of this element's children joined so far, lent to the child calls as joinedNames.
    // For a string member that starts as "d" and two elements "1" and "2", the first replaces "d"
    // and the second makes the list "1", "2". The set belongs to this one element, so equal names
    // under another parent do not mix.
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
                    // The name must be looked up before it is inserted; the other way round no
                    // element would count as the first.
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

namespace {

// The one record element that a member of type CHIntent holds, its start tag
// current; null when it holds none or nests too deep. Any further element in
// the member is skipped.
HSharedPtr readRecordMember(QXmlStreamReader& reader, bool& ended)
{
    // Counts the level of the "Member" element, which has no call of its own in readXmlRecord.
    // With the nested record's guard this makes two levels per record, the same as the depth + 2
    // that xmlRefusal uses.
    const CXmlDepth memberDepth(reader);
    if (memberDepth.tooDeep()) {
        ended = true;
        return HSharedPtr();
    }
    HSharedPtr child;
    bool stored = false;
    readChildElements(reader, ended, [&]() {
        if (stored) {
            skipElement(reader, ended);
            return;
        }
        // The reader already stands on the start tag, so the name must not be empty, or
        // readXmlRecord would move on to the next element. The element counts as a record whatever
        // its tag says, because this fixed name is passed and not the one read.
        QString nested = QStringLiteral("CHIntent");
        child = CHIntent::readXmlRecord(reader, nested, ended);
        stored = true;
    });
    return child;
}

// A member of one value, its start tag current, set by its type; a number
// that does not read and an unknown type leave the record as it was.
void readScalarMember(QXmlStreamReader& reader, const QString& type, const QString& name, CHIntent& record, bool& ended)
{
    // Takes in text and CDATA up to the end tag. A child element inside a single value is an error
    // that ends the whole document, unlike an unknown type, whose text is read and then ignored.
    const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (reader.hasError()) {
        ended = true;
        return;
    }
    bool ok = false;
    if (type == QLatin1String("Bool")) {
        record.setBoolValue(name, textToBool(text));
    } else if (type == QLatin1String("Double")) {
        const double number = text.toDouble(&ok);
        if (ok)
            record.setDoubleValue(name, number);
    } else if (type == QLatin1String("LongLong")) {
        const qlonglong number = text.toLongLong(&ok, 10);
        if (ok)
            record.setLongLongValue(name, number);
    } else if (type == QLatin1String("String")) {
        record.setStringValue(name, text);
    }
}

}  // namespace

HSharedPtr CHIntent::readXmlRecord(QXmlStreamReader& reader, QString& elementName, bool& ended)
{
    const CXmlDepth depth(reader);
    if (depth.tooDeep() || !advanceToElement(reader, elementName, ended)) {
        ended = true;
        return HSharedPtr();
    }
    // Taken before the first readNext of the member loop, which would replace them with those of
    // the next token.
    const QXmlStreamAttributes attributes = reader.attributes();
    QString className = QStringLiteral("NULL");
    if (attributes.hasAttribute(QLatin1String("CType"))) {
        className = attributes.value(QLatin1String("CType")).toString();
        // An explicit class of "NULL" is refused, while a missing "CType" is accepted and leads to
        // the same name. The element is read to its end so that the caller goes on behind it;
        // ended stays false and the rest of the document is still read.
        if (className == QStringLiteral("NULL")) {
            skipElement(reader, ended);
            return HSharedPtr();
        }
    }
    HSharedPtr record;
    // For any other element name the record stays null. The members are then skipped one by one,
    // so the reader still ends on this element's end tag, and the caller gets null.
    if (elementName == QStringLiteral("CHIntent"))
        record = HSharedPtr(createInstance(className, true));
    readChildElements(reader, ended, [&]() {
        if (!record) {
            skipElement(reader, ended);
            return;
        }
        const QXmlStreamAttributes memberAttributes = reader.attributes();
        const QString type = memberAttributes.value(QLatin1String("Type")).toString();
        const QString name = memberAttributes.value(QLatin1String("Name")).toString();
        const bool isMember = reader.name() == QStringLiteral("Member");
        // A null child, from a member without a record or with a refused one, leaves the member
        // unset. This branch goes by the type alone, before the element name is looked at.
        if (type == QStringLiteral("CHIntent")) {
            const HSharedPtr child = readRecordMember(reader, ended);
            if (child)
                record->adoptHIntent(name, child);
        } else if (isMember && (type == QLatin1String("StringList") || type == QLatin1String("IntList") ||
                                type == QLatin1String("DoubleList") || type == QLatin1String("BoolList") ||
                                type == QLatin1String("HIntentList"))) {
            readXmlMember(reader, type, QStringLiteral("Member"), name, record, ended);
        } else if (isMember) {
            readScalarMember(reader, type, name, *record, ended);
        } else {
            // An element that is no "Member" must still be consumed, or its end tag would end the
            // record early.
            skipElement(reader, ended);
        }
    });
    return record;
}

void CHIntent::readXmlMember(QXmlStreamReader& reader, const QString& type, const QString& elementName,
                             const QString& memberName, HSharedPtr record, bool& ended)
{
    Q_UNUSED(elementName);
    // Stands for the "Member" element itself, as in readRecordMember, so that records inside a
    // list are counted at the same depth as in xmlRefusal.
    const CXmlDepth depth(reader);
    if (depth.tooDeep()) {
        ended = true;
        return;
    }
    // Entries are collected in the list of their kind and handed to the record once, after the end
    // tag. One of the five is used per call, chosen by "type".
    QStringList strings;
    IntList integers;
    DoubleList doubles;
    BoolList bools;
    HIntentList records;
    const bool recordList = type == QLatin1String("HIntentList");
    readChildElements(reader, ended, [&]() {
        const QString entry = reader.name().toString();
        if (recordList) {
            // The tag may be in any letter case, but readXmlRecord compares its elementName
            // exactly, so it is given the fixed spelling.
            if (entry.compare(QLatin1String("chintent"), Qt::CaseInsensitive) == 0) {
                QString nested = QStringLiteral("CHIntent");
                HSharedPtr child = readXmlRecord(reader, nested, ended);
                if (child)
                    records.append(child);
            } else {
                skipElement(reader, ended);
            }
            return;
        }
        // Read before the entry name is looked at, so that an entry of a foreign name is consumed
        // too; its text is then dropped.
        const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (reader.hasError()) {
            ended = true;
            return;
        }
        bool ok = false;
        if (type == QLatin1String("StringList") && entry.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0) {
            strings.append(text);
        } else if (type == QLatin1String("IntList") &&
                   entry.compare(QLatin1String("qlonglong"), Qt::CaseInsensitive) == 0) {
            // An entry that does not read is left out: "1", "x", "3" gives a list of 1 and 3, so
            // positions after it move up.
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
    });
    // Tested only now, so that the element is consumed even when there is no record to fill.
    if (!record)
        return;
    // The list is set even when it is empty, which is how an empty list keeps its kind through the
    // typed layout.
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
