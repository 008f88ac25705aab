/*
 * Implements a record whose named members are QVariants in the hash m_members, each keeping its
 * type until it is removed or converted. The typed setters all go through storeValue(), which
 * enforces that type; the getters look a member up with findMember() and report through ok whether
 * it could be read. List and record members are told apart by the metatype ids at the top, so
 * those must be registered before a record is used. Child records are held by shared pointer and
 * know their parent; the setters and copies clone them, while the adopt functions take the given
 * object itself.
 */
#include "orv/chintent.h"

#include <cmath>
#include <limits>

// These ids are 0 until registerMetaTypes() has run, which the constructor takes as the sign to
// run it. As constants initialize them, they are already 0 when the first static object is built,
// and no later start-up step resets an id that an early record caused to be set.
int g_hSharedPtrMetaTypeId = 0;
int g_hIntentListMetaTypeId = 0;
int g_intListMetaTypeId = 0;
int g_doubleListMetaTypeId = 0;
int g_boolListMetaTypeId = 0;

namespace {

// The record model's own start-up step: the ids exist even when no class is
// ever registered.
struct MetaTypeStartup {
    MetaTypeStartup() { CHIntent::registerMetaTypes(); }
} g_metaTypeStartup;

// A double into a 64-bit integer member: the fraction is dropped toward zero;
// values outside the range stop at its ends instead of being undefined.
qlonglong truncateToLongLong(double value)
{
    // NaN compares false with everything, so it would pass both range tests below and reach the
    // cast, whose result is then undefined.
    if (std::isnan(value))
        return 0;
    // As a double this literal rounds up to 2^63, one past the largest qlonglong, so >= catches
    // every value that is too large; 3.9 and -3.9 pass both tests and become 3 and -3.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qlonglong>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(value);
}

// Reads the stored object in place, without a copy or a conversion. T must be exactly the type
// that userType() reports, so callers test that first; the reference is good only until the member
// is replaced or removed.
template <typename T> const T& held(const QVariant* v)
{
    return *static_cast<const T*>(v->constData());
}

// data() detaches the variant first, so a copy handed out earlier by value() does not change with
// the list.
template <typename T> T& heldMutable(QVariant* v)
{
    return *static_cast<T*>(v->data());
}

// Tested in 64 bits before the callers cast to int: 4294967296 would become 0 in the cast and pass
// as a valid index.
template <typename List> bool validIndex(const List& list, qlonglong index)
{
    return index >= 0 && index < list.size();
}

}  // namespace

// --- Construction and virtual operations ---

CHIntent::CHIntent() : CHIntent(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(const QString& className) : m_parent(nullptr), m_className(className), m_activeRecord(false)
{
    // Records made before the record model's own start-up step ran still
    // need the ids to tell their list and record members apart.
    if (Q_UNLIKELY(g_boolListMetaTypeId == 0))
        registerMetaTypes();
}

// A copy starts out with the same parent as its source; prepareChild() and copiedValue() set the
// new one afterwards.
CHIntent::CHIntent(const CHIntent& other) : m_parent(nullptr), m_activeRecord(false)
{
    copyMembers(other);
}

CHIntent& CHIntent::assign(const CHIntent& other)
{
    if (this != &other) {
        // Emptied first, so that members missing in other do not survive the assignment.
        clear();
        copyMembers(other);
    }
    return *this;
}

CHIntent& CHIntent::take(CHIntent& other)
{
    if (this == &other)
        return *this;
    clear();
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_notNull = other.m_notNull;
    // clear() left this hash empty, so the swap leaves other without members, while its class name
    // and flags stay.
    m_members.swap(other.m_members);
    // The children moved along with their variants but still have other as their parent.
    for (const QVariant& member : qAsConst(m_members)) {
        const QVariant* v = &member;
        const int type = v->userType();
        if (type == g_hSharedPtrMetaTypeId) {
            if (const HSharedPtr& child = held<HSharedPtr>(v))
                child->setParent(this);
        } else if (type == g_hIntentListMetaTypeId) {
            for (const HSharedPtr& child : held<HIntentList>(v))
                if (child)
                    child->setParent(this);
        }
    }
    return *this;
}

CHIntent::~CHIntent() = default;

// The caller owns the result; prepareChild() and copiedValue() put it into an HSharedPtr at once.
// The copy is deep, as the copy constructor clones the children in turn.
CHIntent* CHIntent::clone() const
{
    return new CHIntent(*this);
}

CHIntent* CHIntent::create() const
{
    return new CHIntent();
}

void CHIntent::hookNoop1() {}
void CHIntent::hookNoop2() {}
void CHIntent::hookNoop3() {}
bool CHIntent::hookTrue1()
{
    return true;
}
bool CHIntent::hookTrue2()
{
    return true;
}

// --- Identity ---

void CHIntent::setClassName(QString className)
{
    m_className = className;
}

QString CHIntent::className() const
{
    return m_className;
}

void CHIntent::setParent(CHIntent* parent)
{
    m_parent = parent;
}

CHIntent* CHIntent::parent() const
{
    return m_parent;
}

void CHIntent::enableActiveRecord()
{
    addReservedMembers();
    m_activeRecord = true;
}

bool CHIntent::isActiveRecord() const
{
    return m_activeRecord;
}

// Must list the same names as addReservedMembers() and removeReservedMembers(). copyMembersTo()
// skips them, so that a target does not take over another record's ids and times.
bool CHIntent::isReservedName(const QString& name)
{
    return name == QStringLiteral("h_id") || name == QStringLiteral("attachable_id") ||
           name == QStringLiteral("attachable_type") || name == QStringLiteral("created_at") ||
           name == QStringLiteral("update_at");
}

// Stores the defaults over values that are already there. A reserved name held with an unlike
// type, such as text in h_id, keeps its value, because storeValue() refuses the change.
void CHIntent::addReservedMembers()
{
    setLongLong(QStringLiteral("h_id"), -1);
    setLongLong(QStringLiteral("attachable_id"), -1);
    setString(QStringLiteral("attachable_type"), QString(""));
    setString(QStringLiteral("created_at"), QString(""));
    setString(QStringLiteral("update_at"), QString(""));
}

void CHIntent::removeReservedMembers()
{
    removeMember(QStringLiteral("h_id"));
    removeMember(QStringLiteral("attachable_id"));
    removeMember(QStringLiteral("attachable_type"));
    removeMember(QStringLiteral("created_at"));
    removeMember(QStringLiteral("update_at"));
}

// Accepts only a member that exists and holds a bool, a number or a text; lists and child records
// are refused. A name already marked returns false too, so false does not always mean that the
// mark is missing.
bool CHIntent::setNotNull(QString name)
{
    const QVariant* v = findMember(name);
    if (!v)
        return false;
    const int type = v->userType();
    if (type != QMetaType::Bool && type != QMetaType::LongLong && type != QMetaType::Double &&
        type != QMetaType::QString)
        return false;
    if (m_notNull.contains(name, Qt::CaseSensitive))
        return false;
    m_notNull.append(name);
    return true;
}

QStringList CHIntent::getNotNullMembers() const
{
    return m_notNull;
}

// --- Members ---

QVariant* CHIntent::findMember(const QString& name) const
{
    if (name.isEmpty() || m_members.isEmpty())
        return nullptr;
    // The hash is never shared between records, so a found value may be
    // written through; a node stays where it is until its member goes.
    const auto it = m_members.constFind(name);
    return it == m_members.cend() ? nullptr : const_cast<QVariant*>(&it.value());
}

bool CHIntent::hasMember(const QString& name) const
{
    return findMember(name) != nullptr;
}

int CHIntent::memberType(const QString& name) const
{
    const QVariant* v = findMember(name);
    return v ? v->userType() : 0;
}

QStringList CHIntent::memberNames() const
{
    return m_members.keys();
}

// Pointers that findMember() gave for this member are invalid afterwards. A mark set by
// setNotNull() stays in m_notNull.
bool CHIntent::removeMember(const QString& name)
{
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end())
        return false;
    m_members.erase(it);
    return true;
}

// Leaves m_activeRecord and m_notNull alone; assign() and take() overwrite both right after.
void CHIntent::clear()
{
    m_className = QString("");
    m_parent = nullptr;
    m_members.clear();
}

// Decides whether a member takes a new value. A missing member is created with the value's type;
// an existing one keeps its own, so it takes only the same type or the other number type. With 5
// stored as qlonglong, 7.9 is stored as 7, while the text "8" is refused with false and leaves the
// 5. Changing the type takes removeMember() or changeMemberType().
bool CHIntent::storeValue(const QString& name, const QVariant& value)
{
    if (name.isEmpty())
        return false;
    // One look-up: a new member's node is made where insert() would make it.
    const int before = m_members.size();
    QVariant* current = &m_members[name];
    // operator[] has inserted an invalid variant if the name was new; the grown size is what tells
    // this from an existing member.
    if (m_members.size() != before) {
        *current = value;
        return true;
    }
    const int have = current->userType();
    const int give = value.userType();
    if (have == give) {
        *current = value;
        return true;
    }
    if (give == QMetaType::LongLong && have == QMetaType::Double) {
        *current = QVariant(static_cast<double>(value.toLongLong()));
        return true;
    }
    if (give == QMetaType::Double && have == QMetaType::LongLong) {
        *current = QVariant(truncateToLongLong(value.toDouble()));
        return true;
    }
    return false;
}

// --- Typed getters ---

bool CHIntent::getBool(QString name, bool& ok) const
{
    return getBoolValue(name, ok);
}

// A text reads as false when it is empty, "0" or "false" in any case of letters, and as true
// otherwise.
bool CHIntent::getBoolValue(const QString& name, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && (v->userType() == QMetaType::Bool || v->canConvert(QMetaType::Bool));
    return ok ? v->toBool() : false;
}

qlonglong CHIntent::getLongLong(QString name, bool& ok) const
{
    return getLongLongValue(name, ok);
}

// canConvert() looks at the types, not at the content, so ok says only that the kind of member
// fits: the text "12" reads as 12, and "abc" as 0 with ok still true. A missing member or a type
// without a conversion gives kMissingLongLong.
qlonglong CHIntent::getLongLongValue(const QString& name, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && (v->userType() == QMetaType::LongLong || v->canConvert(QMetaType::LongLong));
    return ok ? v->toLongLong() : kMissingLongLong;
}

int CHIntent::getInt(QString name, bool& ok) const
{
    return static_cast<int>(getLongLongValue(name, ok));
}

int CHIntent::getInteger(const QString& name, bool& ok) const
{
    return static_cast<int>(getLongLongValue(name, ok));
}

double CHIntent::getDouble(QString name, bool& ok) const
{
    return getDoubleValue(name, ok);
}

double CHIntent::getDoubleValue(const QString& name, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && (v->userType() == QMetaType::Double || v->canConvert(QMetaType::Double));
    return ok ? v->toDouble() : kMissingDouble;
}

QString CHIntent::getString(QString name, bool& ok) const
{
    return getStringValue(name, ok);
}

QString CHIntent::getStringValue(const QString& name, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && (v->userType() == QMetaType::QString || v->canConvert(QMetaType::QString));
    return ok ? v->toString() : QString();
}

// Body of the getters for lists and child records, where nothing is converted and the type must
// match exactly. It declares v, sets the function's own ok parameter and returns, so it has to be
// the last thing in the function.
#define ORV_EXACT_GETTER(Type, name, typeId, failure)                                                                  \
    const QVariant* v = findMember((name));                                                                            \
    ok = v && v->userType() == (typeId);                                                                               \
    return ok ? held<Type>(v) : (failure);

QStringList CHIntent::getStringList(QString name, bool& ok) const
{
    return getStringListValue(name, ok);
}

QStringList CHIntent::getStringListValue(const QString& name, bool& ok) const {
    ORV_EXACT_GETTER(QStringList, name, QMetaType::QStringList, QStringList())}

IntList CHIntent::getIntList(QString name, bool& ok) const
{
    return getIntListValue(name, ok);
}

IntList CHIntent::getIntListValue(const QString& name,
                                  bool& ok) const {ORV_EXACT_GETTER(IntList, name, g_intListMetaTypeId, IntList())}

DoubleList CHIntent::getDoubleList(QString name, bool& ok) const
{
    return getDoubleListValue(name, ok);
}

DoubleList CHIntent::getDoubleListValue(const QString& name, bool& ok) const {
    ORV_EXACT_GETTER(DoubleList, name, g_doubleListMetaTypeId, DoubleList())}

BoolList CHIntent::getBoolList(QString name, bool& ok) const
{
    return getBoolListValue(name, ok);
}

BoolList CHIntent::getBoolListValue(const QString& name,
                                    bool& ok) const {ORV_EXACT_GETTER(BoolList, name, g_boolListMetaTypeId, BoolList())}

HSharedPtr CHIntent::getHIntent(QString name, bool& ok) const
{
    return getHIntentValue(name, ok);
}

// The pointer refers to the stored child itself, not to a clone, so changes made through it show
// up in this record.
HSharedPtr CHIntent::getHIntentValue(const QString& name, bool& ok) const {
    ORV_EXACT_GETTER(HSharedPtr, name, g_hSharedPtrMetaTypeId, HSharedPtr())}

HIntentList CHIntent::getHIntentList(QString name, bool& ok) const
{
    return getHIntentListValue(name, ok);
}

// The list is a copy, but its pointers lead to the stored children: appending to it leaves the
// record alone, changing an element does not.
HIntentList CHIntent::getHIntentListValue(const QString& name, bool& ok) const
{
    ORV_EXACT_GETTER(HIntentList, name, g_hIntentListMetaTypeId, HIntentList())
}

#undef ORV_EXACT_GETTER

// --- Typed setters ---

bool CHIntent::setBool(QString name, bool value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setBoolValue(const QString& name, bool value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setLongLong(QString name, qlonglong value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setLongLongValue(const QString& name, qlonglong value)
{
    return storeValue(name, QVariant(value));
}

// Widened first, because a variant holding an int would match neither of the two number types that
// storeValue() knows.
bool CHIntent::setInt(QString name, int value)
{
    return storeValue(name, QVariant(static_cast<qlonglong>(value)));
}

bool CHIntent::setInteger(const QString& name, int value)
{
    return storeValue(name, QVariant(static_cast<qlonglong>(value)));
}

bool CHIntent::setDouble(QString name, double value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setDoubleValue(const QString& name, double value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setString(QString name, QString value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setStringValue(const QString& name, const QString& value)
{
    return storeValue(name, QVariant(value));
}

// A null pointer counts as an empty text, not as a failure, so a missing member is created all the
// same.
bool CHIntent::setStringFromChars(QString name, const char* value)
{
    return storeValue(name, QVariant(value ? QString::fromUtf8(value) : QString()));
}

bool CHIntent::setStringFromCharsWrapper(const QString& name, const char* value)
{
    return setStringFromChars(name, value);
}

bool CHIntent::setStringFromCharRef(const QString& name, const std::string& value)
{
    // The text ends at the first NUL, as a C string would.
    return storeValue(name, QVariant(QString::fromUtf8(value.c_str())));
}

bool CHIntent::setStringFromStdString(QString name, std::string value)
{
    return setStringFromCharRef(name, value);
}

bool CHIntent::setStringList(QString name, QStringList value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setStringListValue(const QString& name, const QStringList& value)
{
    return storeValue(name, QVariant(value));
}

bool CHIntent::setIntList(QString name, IntList value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::setIntListValue(const QString& name, const IntList& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::setDoubleList(QString name, DoubleList value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::setDoubleListValue(const QString& name, const DoubleList& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::setBoolList(QString name, BoolList value)
{
    return storeValue(name, QVariant::fromValue(value));
}

bool CHIntent::setBoolListValue(const QString& name, const BoolList& value)
{
    return storeValue(name, QVariant::fromValue(value));
}

// value must not be null. The clone gives this record a child of its own: later changes to value
// do not reach it, and value keeps its parent. With addReserved, an active record's reserved
// members go back to their defaults, so an h_id of 42 becomes -1 in the clone only.
HSharedPtr CHIntent::prepareChild(const CHIntent* value, bool addReserved)
{
    HSharedPtr child(value->clone());
    if (addReserved && child->isActiveRecord())
        child->addReservedMembers();
    child->setParent(this);
    return child;
}

bool CHIntent::setHIntent(QString name, HSharedPtr value, bool addReserved)
{
    return setHIntentFromPointer(name, value.data(), addReserved);
}

bool CHIntent::setHIntentValue(const QString& name, const HSharedPtr& value, bool addReserved)
{
    return setHIntentFromPointer(name, value.data(), addReserved);
}

// A null value fails before anything is cloned. If storeValue() refuses because of the member's
// type, the clone is freed along with its shared pointer.
bool CHIntent::setHIntentFromPointer(QString name, CHIntent* value, bool addReserved)
{
    if (!value || name.isEmpty())
        return false;
    return storeValue(name, QVariant::fromValue(prepareChild(value, addReserved)));
}

bool CHIntent::setHIntentFromPointerWrapper(const QString& name, CHIntent* value, bool addReserved)
{
    return setHIntentFromPointer(name, value, addReserved);
}

bool CHIntent::setHIntentList(QString name, HIntentList value, bool addReserved)
{
    return setHIntentListValue(name, value, addReserved);
}

// Takes the variant as it is: an HSharedPtr in it is stored without a clone and without setting
// its parent, unlike in setHIntent().
bool CHIntent::setValue(const QString& name, const QVariant& value)
{
    return storeValue(name, value);
}

QVariant CHIntent::value(const QString& name) const
{
    const QVariant* v = findMember(name);
    return v ? *v : QVariant();
}

// Null elements are left out, so the stored list can be shorter than value. An empty list is
// stored as well and gives the member its type, which appendHIntent() needs: it adds to a list but
// never creates one.
bool CHIntent::setHIntentListValue(const QString& name, const HIntentList& value, bool addReserved)
{
    if (name.isEmpty())
        return false;
    HIntentList clones;
    clones.reserve(value.size());
    for (const HSharedPtr& element : value) {
        if (element)
            clones.append(prepareChild(element.data(), addReserved));
    }
    return storeValue(name, QVariant::fromValue(clones));
}

// Stores the given object itself, so the caller's pointer and this record share it. child must not
// be null, and its parent is set even when storeValue() then refuses.
bool CHIntent::adoptHIntent(const QString& name, const HSharedPtr& child)
{
    child->setParent(this);
    return storeValue(name, QVariant::fromValue(child));
}

// Null elements are not filtered out as in setHIntentListValue(), so the list must hold none.
bool CHIntent::adoptHIntentList(const QString& name, HIntentList children)
{
    for (const HSharedPtr& child : children)
        child->setParent(this);
    return storeValue(name, QVariant::fromValue(children));
}

// --- List elements ---

QString CHIntent::getStringAt(const QString& name, qlonglong index, bool& ok) const
{
    const QVariant* v = findMember(name);
    // The order of the tests matters: held() may be used only once the type is known to fit.
    ok = v && v->userType() == QMetaType::QStringList && validIndex(held<QStringList>(v), index);
    return ok ? held<QStringList>(v).at(static_cast<int>(index)) : QString("");
}

qlonglong CHIntent::getIntAt(const QString& name, qlonglong index, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && v->userType() == g_intListMetaTypeId && validIndex(held<IntList>(v), index);
    return ok ? held<IntList>(v).at(static_cast<int>(index)) : kMissingIntElement;
}

double CHIntent::getDoubleAt(const QString& name, qlonglong index, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && v->userType() == g_doubleListMetaTypeId && validIndex(held<DoubleList>(v), index);
    return ok ? held<DoubleList>(v).at(static_cast<int>(index)) : kMissingDouble;
}

bool CHIntent::getBoolAt(const QString& name, qlonglong index, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && v->userType() == g_boolListMetaTypeId && validIndex(held<BoolList>(v), index);
    return ok ? held<BoolList>(v).at(static_cast<int>(index)) : false;
}

HSharedPtr CHIntent::getHIntentAt(const QString& name, qlonglong index, bool& ok) const
{
    const QVariant* v = findMember(name);
    ok = v && v->userType() == g_hIntentListMetaTypeId && validIndex(held<HIntentList>(v), index);
    return ok ? held<HIntentList>(v).at(static_cast<int>(index)) : HSharedPtr();
}

// Appends change the stored list in place: the value is the same as reading,
// appending and storing back, without copying the list each time.
bool CHIntent::appendString(const QString& name, const QString& value)
{
    QVariant* v = findMember(name);
    if (!v || v->userType() != QMetaType::QStringList)
        return false;
    heldMutable<QStringList>(v).append(value);
    return true;
}

bool CHIntent::appendInt(const QString& name, qlonglong value)
{
    QVariant* v = findMember(name);
    // The list must be of the value's own type: an integer is not appended to a list of doubles,
    // although storeValue() converts between single numbers.
    if (!v || v->userType() != g_intListMetaTypeId)
        return false;
    heldMutable<IntList>(v).append(value);
    return true;
}

bool CHIntent::appendDouble(const QString& name, double value)
{
    QVariant* v = findMember(name);
    if (!v || v->userType() != g_doubleListMetaTypeId)
        return false;
    heldMutable<DoubleList>(v).append(value);
    return true;
}

bool CHIntent::appendBool(const QString& name, bool value)
{
    QVariant* v = findMember(name);
    if (!v || v->userType() != g_boolListMetaTypeId)
        return false;
    heldMutable<BoolList>(v).append(value);
    return true;
}

bool CHIntent::appendHIntent(const QString& name, HSharedPtr value, bool addReserved)
{
    return appendHIntentWrapper(name, value.data(), addReserved);
}

bool CHIntent::appendHIntentWrapper(const QString& name, CHIntent* value, bool addReserved)
{
    QVariant* v = findMember(name);
    if (!value || !v || v->userType() != g_hIntentListMetaTypeId)
        return false;
    heldMutable<HIntentList>(v).append(prepareChild(value, addReserved));
    return true;
}

// -1 stands for a missing member or one that is no list, so that 0 means an existing, empty list.
int CHIntent::listSize(const QString& name) const
{
    const QVariant* v = findMember(name);
    if (!v)
        return -1;
    const int type = v->userType();
    if (type == QMetaType::QStringList)
        return held<QStringList>(v).size();
    if (type == g_intListMetaTypeId)
        return held<IntList>(v).size();
    if (type == g_doubleListMetaTypeId)
        return held<DoubleList>(v).size();
    if (type == g_boolListMetaTypeId)
        return held<BoolList>(v).size();
    if (type == g_hIntentListMetaTypeId)
        return held<HIntentList>(v).size();
    return -1;
}

namespace {
template <typename List> bool removeAt(QVariant* v, qlonglong index)
{
    List& list = heldMutable<List>(v);
    if (!validIndex(list, index))
        return false;
    list.removeAt(static_cast<int>(index));
    return true;
}
}  // namespace

// Removing the last element leaves an empty list: the member and its type stay, so appends still
// work.
bool CHIntent::removeListElementAt(const QString& name, qlonglong index)
{
    QVariant* v = findMember(name);
    if (!v)
        return false;
    const int type = v->userType();
    if (type == QMetaType::QStringList)
        return removeAt<QStringList>(v, index);
    if (type == g_intListMetaTypeId)
        return removeAt<IntList>(v, index);
    if (type == g_doubleListMetaTypeId)
        return removeAt<DoubleList>(v, index);
    if (type == g_boolListMetaTypeId)
        return removeAt<BoolList>(v, index);
    if (type == g_hIntentListMetaTypeId)
        return removeAt<HIntentList>(v, index);
    return false;
}

// Walks through single child records only: for the path a, b it reads child a of this record and
// then child b of that one. A missing step or a list on the way ends the walk with a null pointer;
// otherwise the result is the stored record, not a clone.
HSharedPtr CHIntent::getHIntentByPath(QStringList path) const
{
    if (path.isEmpty())
        return HSharedPtr();
    bool ok = false;
    HSharedPtr current = getHIntentValue(path.first(), ok);
    for (int i = 1; current && i < path.size(); ++i)
        current = current->getHIntentValue(path.at(i), ok);
    return current;
}

// Makes the value the one element of a new list: 5 becomes [5]. A member that is already a list is
// refused with false.
bool CHIntent::convertMemberToList(const QString& name)
{
    const QVariant* v = findMember(name);
    if (!v)
        return false;
    const int type = v->userType();
    // A copy, because v points into the hash and dangles after removeMember(). The removal has to
    // come before the setter, as storeValue() refuses a list for a member that holds a single
    // value.
    const QVariant old = *v;
    if (type == QMetaType::Double) {
        removeMember(name);
        return setDoubleList(name, DoubleList{old.toDouble()});
    }
    if (type == QMetaType::QString) {
        removeMember(name);
        return setStringList(name, QStringList{old.toString()});
    }
    if (type == QMetaType::LongLong) {
        removeMember(name);
        return setIntList(name, IntList{old.toLongLong()});
    }
    if (type == QMetaType::Bool) {
        removeMember(name);
        return setBoolList(name, BoolList{old.toBool()});
    }
    if (type == g_hSharedPtrMetaTypeId) {
        const HSharedPtr child = held<HSharedPtr>(&old);
        removeMember(name);
        // The list gets a clone whose reserved members keep their values, since addReserved is
        // false; a null child gives an empty list.
        return setHIntentList(name, HIntentList{child}, false);
    }
    return false;
}

// Converts between bools, numbers and texts; lists and child records are refused, and on false the
// member is unchanged. Texts follow QVariant's rules: "12" becomes 12 as a qlonglong, and "abc"
// becomes 0 without being reported as a failure.
bool CHIntent::changeMemberType(const QString& name, int type)
{
    const QVariant* v = findMember(name);
    if (!v)
        return false;
    const int have = v->userType();
    if (have == type)
        return true;
    const bool scalar = have == QMetaType::Bool || have == QMetaType::LongLong || have == QMetaType::Double;
    const bool fromString = have == QMetaType::QString;
    QVariant converted;
    if (type == QMetaType::Bool && (scalar || fromString))
        converted = QVariant(v->toBool());
    else if (type == QMetaType::LongLong && (scalar || fromString))
        converted = QVariant(v->toLongLong());
    else if (type == QMetaType::Double && (scalar || fromString))
        converted = QVariant(v->toDouble());
    else if (type == QMetaType::QString && scalar)
        converted = QVariant(v->toString());
    else
        return false;
    // v is gone after this, which is why the conversion is finished above. The removal also clears
    // the old type, so the new value can go straight into the hash.
    removeMember(name);
    m_members.insert(name, converted);
    return true;
}

// --- Copying ---

namespace {

// A member's value as a copy owned by parent holds it: child records cloned.
QVariant copiedValue(const QVariant& source, CHIntent* parent)
{
    const int type = source.userType();
    if (type == g_hSharedPtrMetaTypeId) {
        const HSharedPtr& child = held<HSharedPtr>(&source);
        // A single null child is kept as it is, whereas null elements of a list are dropped below.
        if (!child)
            return source;
        HSharedPtr clone(child->clone());
        clone->setParent(parent);
        return QVariant::fromValue(clone);
    }
    if (type == g_hIntentListMetaTypeId) {
        const HIntentList& children = held<HIntentList>(&source);
        HIntentList clones;
        clones.reserve(children.size());
        for (const HSharedPtr& child : children) {
            if (!child)
                continue;
            HSharedPtr clone(child->clone());
            clone->setParent(parent);
            clones.append(clone);
        }
        return QVariant::fromValue(clones);
    }
    // Texts and plain lists are shared implicitly by Qt and split as soon as one side changes, so
    // nothing needs copying here.
    return source;
}

}  // namespace

void CHIntent::copyMembers(const CHIntent& other)
{
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_notNull = other.m_notNull;
    if (m_members.isEmpty() && !other.m_members.isEmpty()) {
        // The hash copied node for node keeps the source's member order and
        // hashes nothing again; the child records are cloned in place.
        m_members = other.m_members;
        // Detached at once, because findMember() writes through a const look-up and would
        // otherwise reach the source's members too.
        m_members.detach();
        for (auto it = m_members.begin(); it != m_members.end(); ++it) {
            const int type = it.value().userType();
            if (type == g_hSharedPtrMetaTypeId || type == g_hIntentListMetaTypeId)
                it.value() = copiedValue(it.value(), this);
        }
        return;
    }
    // Reached when this record already has members or other has none. insert() replaces a member
    // of the same name whatever its type; the remaining ones stay.
    for (auto it = other.m_members.cbegin(); it != other.m_members.cend(); ++it)
        m_members.insert(it.key(), copiedValue(it.value(), this));
}

// Copies through the target's typed setters, so the target's own types decide what is taken, and
// its other members stay. Reserved names, names containing "__attr" and those in exclude are left
// out. Child records are cloned with addReserved set, so active ones start in the target with h_id
// -1.
bool CHIntent::copyMembersTo(HSharedPtr target, QStringList exclude) const
{
    if (!target)
        return false;
    bool any = false;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString& name = it.key();
        if (isReservedName(name) || name.contains(QStringLiteral("__attr"), Qt::CaseSensitive) ||
            exclude.contains(name, Qt::CaseSensitive))
            continue;
        // Set before the setter runs: true means that at least one member passed the filter, not
        // that the target accepted it.
        any = true;
        const QVariant* v = &it.value();
        const int type = v->userType();
        if (type == QMetaType::Bool)
            target->setBoolValue(name, v->toBool());
        else if (type == QMetaType::LongLong)
            target->setLongLongValue(name, v->toLongLong());
        else if (type == QMetaType::Double)
            target->setDoubleValue(name, v->toDouble());
        else if (type == QMetaType::QString)
            target->setStringValue(name, held<QString>(v));
        else if (type == QMetaType::QStringList)
            target->setStringListValue(name, held<QStringList>(v));
        else if (type == g_intListMetaTypeId)
            target->setIntListValue(name, held<IntList>(v));
        else if (type == g_doubleListMetaTypeId)
            target->setDoubleListValue(name, held<DoubleList>(v));
        else if (type == g_boolListMetaTypeId)
            target->setBoolListValue(name, held<BoolList>(v));
        else if (type == g_hSharedPtrMetaTypeId)
            target->setHIntentValue(name, held<HSharedPtr>(v), true);
        else if (type == g_hIntentListMetaTypeId)
            target->setHIntentListValue(name, held<HIntentList>(v), true);
    }
    return any;
}

bool CHIntent::copyMembersBetween(HSharedPtr source, HSharedPtr target, QStringList exclude)
{
    if (!source)
        return false;
    return source->copyMembersTo(target, exclude);
}
