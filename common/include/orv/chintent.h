// CHIntent: the dynamic record every setting, page, parameter, result and row
// travels in. A record has a class name (also its table name), members found
// by their exact name, each holding one of ten value kinds, a parent pointer,
// an active-record flag and a not-null list.
//
// Getters never fail loudly: they set an ok flag and return a fixed sentinel
// when the member is missing or of an unusable kind. Setters refuse to change
// a member's kind (except integer <-> double). No operation takes a lock.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class CHIntent;
class QXmlStreamReader;
class QXmlStreamWriter;
namespace Json {
class Value;
}
class CDBConnection;
class CDBStatement;

typedef QSharedPointer<CHIntent> HSharedPtr;
typedef QList<HSharedPtr> HIntentList;
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

Q_DECLARE_METATYPE(HSharedPtr)

// Meta-type ids of the value types above, set before main.
extern int g_hSharedPtrMetaTypeId;
extern int g_hIntentListMetaTypeId;
extern int g_intListMetaTypeId;
extern int g_doubleListMetaTypeId;
extern int g_boolListMetaTypeId;

class CHIntent
{
public:
    // Getter sentinels.
    static constexpr qlonglong kMissingLongLong = -3276890;
    static constexpr double kMissingDouble = -65335.0;
    static constexpr qlonglong kMissingIntElement = -32768;

    CHIntent();
    explicit CHIntent(const QString& className);
    CHIntent(const CHIntent& other);

    // --- Virtual operations (the slot order matters to derived classes) ---
    // Assignment is the virtual assign(); operator= is not virtual, so the
    // copy assignment of a derived class does not hide it. assign() checks
    // for self-assignment.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    CHIntent& operator=(const CHIntent& other) { return assign(other); }
    virtual CHIntent& assign(const CHIntent& other);
    // What assign() gives, without the copy: other's members move here and
    // other is left without any.
    CHIntent& take(CHIntent& other);
    virtual ~CHIntent();
    virtual CHIntent* clone() const;
    virtual CHIntent* create() const;
    // --- Database operations (table mapping, saving, loading, finding, removing) ---
    // In chintentdatabase.cpp, chintentstore.cpp, chintentquery.cpp and chintentfind.cpp.
    // Ids are the rows' h_id; 0 means failure.
    virtual int save(int attachableId, QString attachableType);
    virtual int update(bool write);
    virtual bool remove();

    // Table mapping.
    QString columnName(const QString& member, const QVariant* value = nullptr) const;
    static int typeFromSuffix(const QString& suffix);
    QString sqlColumnType(const QString& member, const QVariant& value) const;
    bool bindMemberValues(const QString& member, int index, CDBStatement* stmt, const QVariant& value) const;
    bool beginTransaction(QSharedPointer<CDBConnection> conn, bool begin);
    bool rollbackTransaction(QSharedPointer<CDBConnection> conn);
    bool executeOrRollback(QSharedPointer<CDBConnection> conn, const QString& sql, bool rollbackOnFailure);
    // The same with values bound to ?1, ?2, ... (qlonglong, int or QString each).
    bool executeOrRollback(QSharedPointer<CDBConnection> conn, const QString& sql, const QVariantList& binds,
                           bool rollbackOnFailure);
    int upgradeTable(QSharedPointer<CDBConnection> conn);
    bool createTable();
    static void createAllTables();
    // The names the class registry holds, in its order.
    static QStringList registeredClassNames();

    // Saving and loading.
    int insert(QSharedPointer<CDBConnection> conn, int attachableId, QString attachableType);
    bool insertChildLink(QSharedPointer<CDBConnection> conn, HSharedPtr child, QString parentClass, int parentId,
                         QString memberName);
    // The stored row of the record's h_id, with its children, read into the
    // record; the id, or 0.
    int loadStored(QSharedPointer<CDBConnection> conn);
    // The record and its children written over the row of its h_id; the id, or 0.
    int updateStored(QSharedPointer<CDBConnection> conn, bool ownTransaction);
    QMultiHash<int, QString> loadChildLinks(QSharedPointer<CDBConnection> conn, QString memberName, QString parentClass,
                                            int parentId);
    bool deleteRowAndChildren(QSharedPointer<CDBConnection> conn, int childId, QString childClass, int parentId,
                              QString parentClass);

    // Id queries. With binds given, values become parameters ?1, ?2, ... appended
    // to binds; without, they are written as quoted SQL literals.
    QString orderByClause(QString& member, bool ascending) const;
    QString selectIdsByField(const QString& field, const QString& value, int offset, int count, QString orderMember,
                             bool ascending, bool withAttachable, QVariantList* binds = nullptr) const;
    QString selectIdsByFields(const QStringList& fields, const QStringList& values, int offset, int count,
                              QString orderMember, bool ascending, bool withAttachable,
                              QVariantList* binds = nullptr) const;
    QString selectIdsByCondition(const QString& condition, int offset, int count, const QString& orderMember,
                                 bool ascending, QVariantList* binds = nullptr) const;
    static bool queryReturnsRow(const QString& sql, bool* ok, const QVariantList& binds = QVariantList());
    static bool existsByField(const QString& className, bool* ok, const QString& field, const QString& value);
    static bool existsByFields(const QString& className, bool* ok, const QStringList& fields,
                               const QStringList& values);
    static int countRecords(const QString& className);
    static bool dropTable(const QStringList& classNames);
    static QStringList listTables();
    bool validateForSave() const;
    void addReservedMembersRecursive();

    // Finding and removing.
    static HSharedPtr findFirstByField(const QString& className, bool* ok, const QString& field, const QString& value);
    static HSharedPtr findFirstByFields(const QString& className, bool* ok, const QStringList& fields,
                                        const QStringList& values);
    static HSharedPtr findFirstByCondition(const QString& className, bool* ok, const QString& condition);
    static HIntentList findAllByField(const QString& className, bool* ok, const QString& field, const QString& value,
                                      int offset, int limit, const QString& orderMember, bool ascending);
    static HIntentList findAllByFields(const QString& className, bool* ok, const QStringList& fields,
                                       const QStringList& values, int offset, int limit, const QString& orderMember,
                                       bool ascending);
    static HIntentList findAllByCondition(const QString& className, bool* ok, const QString& condition, int offset,
                                          int limit, const QString& orderMember, bool ascending);
    static HIntentList findAll(const QString& className, bool* ok, int offset, int limit, const QString& orderMember,
                               bool ascending);
    static HSharedPtr loadFromQuery(HSharedPtr record, const QString& sql, bool* ok,
                                    const QVariantList& binds = QVariantList());
    static HIntentList loadListFromQuery(const QString& sql, const QString& className, bool* ok,
                                         const QVariantList& binds = QVariantList());
    static bool removeByField(const QString& className, const QString& field, const QString& value);
    static bool removeByFields(const QString& className, const QStringList& fields, const QStringList& values);
    static bool removeAll(const QString& className);
    static bool removeByQuery(HSharedPtr prototype, const QString& sql, const QVariantList& binds = QVariantList());
    bool removeWithChildren(QSharedPointer<CDBConnection> conn, const QString& sql,
                            const QVariantList& binds = QVariantList());
    bool removeRecursive(QSharedPointer<CDBConnection> conn, bool ownTransaction);
    // --- End of database operations ---
    virtual void hookNoop1();
    virtual void hookNoop2();
    virtual void hookNoop3();
    virtual bool hookTrue1();
    virtual bool hookTrue2();

    // --- Identity ---
    void setClassName(QString className);
    QString className() const;
    void setParent(CHIntent* parent);
    CHIntent* parent() const;
    void enableActiveRecord();
    bool isActiveRecord() const;
    void addReservedMembers();
    // h_id, attachable_id, attachable_type, created_at and update_at: kept by
    // the database layer, never written out with the record's own members.
    static bool isReservedName(const QString& name);
    void removeReservedMembers();
    bool setNotNull(QString name);
    QStringList getNotNullMembers() const;

    // --- Members ---
    bool hasMember(const QString& name) const;
    int memberType(const QString& name) const;
    QStringList memberNames() const;
    bool removeMember(const QString& name);
    void clear();

    // --- Typed getters ---
    bool getBool(QString name, bool& ok) const;
    bool getBoolValue(const QString& name, bool& ok) const;
    qlonglong getLongLong(QString name, bool& ok) const;
    qlonglong getLongLongValue(const QString& name, bool& ok) const;
    int getInt(QString name, bool& ok) const;
    int getInteger(const QString& name, bool& ok) const;
    double getDouble(QString name, bool& ok) const;
    double getDoubleValue(const QString& name, bool& ok) const;
    QString getString(QString name, bool& ok) const;
    QString getStringValue(const QString& name, bool& ok) const;
    QStringList getStringList(QString name, bool& ok) const;
    QStringList getStringListValue(const QString& name, bool& ok) const;
    IntList getIntList(QString name, bool& ok) const;
    IntList getIntListValue(const QString& name, bool& ok) const;
    DoubleList getDoubleList(QString name, bool& ok) const;
    DoubleList getDoubleListValue(const QString& name, bool& ok) const;
    BoolList getBoolList(QString name, bool& ok) const;
    BoolList getBoolListValue(const QString& name, bool& ok) const;
    HSharedPtr getHIntent(QString name, bool& ok) const;
    HSharedPtr getHIntentValue(const QString& name, bool& ok) const;
    HIntentList getHIntentList(QString name, bool& ok) const;
    HIntentList getHIntentListValue(const QString& name, bool& ok) const;

    // --- Typed setters ---
    bool setBool(QString name, bool value);
    bool setBoolValue(const QString& name, bool value);
    bool setLongLong(QString name, qlonglong value);
    bool setLongLongValue(const QString& name, qlonglong value);
    bool setInt(QString name, int value);
    bool setInteger(const QString& name, int value);
    bool setDouble(QString name, double value);
    bool setDoubleValue(const QString& name, double value);
    bool setString(QString name, QString value);
    bool setStringValue(const QString& name, const QString& value);
    bool setStringFromChars(QString name, const char* value);
    bool setStringFromCharsWrapper(const QString& name, const char* value);
    bool setStringFromCharRef(const QString& name, const std::string& value);
    bool setStringFromStdString(QString name, std::string value);
    bool setStringList(QString name, QStringList value);
    bool setStringListValue(const QString& name, const QStringList& value);
    bool setIntList(QString name, IntList value);
    bool setIntListValue(const QString& name, const IntList& value);
    bool setDoubleList(QString name, DoubleList value);
    bool setDoubleListValue(const QString& name, const DoubleList& value);
    bool setBoolList(QString name, BoolList value);
    bool setBoolListValue(const QString& name, const BoolList& value);
    // The record given is never stored itself: a clone of it is.
    bool setHIntent(QString name, HSharedPtr value, bool addReserved);
    bool setHIntentValue(const QString& name, const HSharedPtr& value, bool addReserved);
    bool setHIntentFromPointer(QString name, CHIntent* value, bool addReserved);
    bool setHIntentFromPointerWrapper(const QString& name, CHIntent* value, bool addReserved);
    bool setHIntentList(QString name, HIntentList value, bool addReserved);
    bool setHIntentListValue(const QString& name, const HIntentList& value, bool addReserved);
    // A value of any stored kind, by the same rule; records are not cloned.
    bool setValue(const QString& name, const QVariant& value);
    // The member's value as held; an invalid QVariant when there is none.
    QVariant value(const QString& name) const;

    // --- List elements ---
    QString getStringAt(const QString& name, qlonglong index, bool& ok) const;
    qlonglong getIntAt(const QString& name, qlonglong index, bool& ok) const;
    double getDoubleAt(const QString& name, qlonglong index, bool& ok) const;
    bool getBoolAt(const QString& name, qlonglong index, bool& ok) const;
    HSharedPtr getHIntentAt(const QString& name, qlonglong index, bool& ok) const;
    bool appendString(const QString& name, const QString& value);
    bool appendInt(const QString& name, qlonglong value);
    bool appendDouble(const QString& name, double value);
    bool appendBool(const QString& name, bool value);
    bool appendHIntent(const QString& name, HSharedPtr value, bool addReserved);
    bool appendHIntentWrapper(const QString& name, CHIntent* value, bool addReserved);
    int listSize(const QString& name) const;
    bool removeListElementAt(const QString& name, qlonglong index);

    HSharedPtr getHIntentByPath(QStringList path) const;
    bool convertMemberToList(const QString& name);
    bool changeMemberType(const QString& name, int type);

    // --- Copying ---
    void copyMembers(const CHIntent& other);
    bool copyMembersTo(HSharedPtr target, QStringList exclude) const;
    static bool copyMembersBetween(HSharedPtr source, HSharedPtr target, QStringList exclude);

    // --- Queries across classes (chintentjoinedquery.cpp) ---
    // Chosen members ("Class.member(alias)", "Class.*") of the stored records
    // of several classes, joined by a condition over qualified names; one
    // plain record per row. Rewrites select and groupBy in place.
    static HIntentList queryJoined(QStringList& select, bool& ok, const QString& condition, QString& groupBy,
                                   bool distinct, int offset, int count);
    static bool expandClassMembers(const QString& className, QStringList& list);
    static QString resolveQualifiedMember(const QString& name);
    // --- End of queries across classes ---

    // --- Class registry ---
    static void registerClass(const QString& className, HSharedPtr prototype);
    static bool isClassRegistered(const QString& className);
    static CHIntent* createInstance(const QString& className, bool allowPlain);
    static HSharedPtr registeredPrototype(const QString& className);
    static void printRegisteredClasses();
    // Registers the five value types and stores their ids; idempotent.
    static void registerMetaTypes();

    // --- JSON ---
    static HSharedPtr fromJson(const QString& text);
    static HSharedPtr fromJsonValue(const Json::Value& value, const QString& className);
    // The record of text that is one JSON object in plain forms only, made
    // in one pass (chintentjsontext.cpp) as fromJsonValue makes it from the
    // strict reader's value. Null for any text outside those forms, valid or
    // not (escapes in keys, non-ASCII keys, duplicate keys, an escaped NUL or
    // surrogate, control bytes, numbers beyond 64 bits or the normal
    // doubles, leading zeros, nested arrays, numbers among other elements,
    // nesting deeper than 64), which the caller leaves to the strict reader.
    static HSharedPtr fromPlainJsonObject(const char* begin, const char* end, const QString& className);
    QString toJson() const;
    // The same JSON text as UTF-8 bytes, written as bytes from the start.
    QByteArray toJsonUtf8() const;
    static QString escapeString(QString text);
    // Number text that reads back as the same double, and as a real: whole
    // values keep a ".0"; infinities and NaN are "inf", "-inf" and "nan".
    static QString formatDouble(double value);

    // --- XML ---
    // A record whose text XML cannot carry (control characters, names that
    // are not XML names, nesting beyond what the readers take) is not
    // written: null text or false, with the reason in error (logged when
    // error is null).
    QString toXml(bool attributeLayout, QString* error = nullptr) const;
    bool writeXmlAttributes(QXmlStreamWriter& writer, const QString& elementName, QString* error = nullptr) const;
    bool writeAttributeMembers(QXmlStreamWriter& writer, QString* error = nullptr) const;
    bool writeXmlRecord(QXmlStreamWriter& writer, QString* error = nullptr) const;
    // The record of an XML file in the attribute layout, read as
    // CGlobal::readBoundedFile reads it (a regular file of at most maxBytes);
    // null when it cannot be read (why says why) or holds no record.
    static constexpr qint64 kMaxXmlFileBytes = 64 * 1024 * 1024;
    static HSharedPtr loadFromXmlFile(const QString& path, qint64 maxBytes = kMaxXmlFileBytes, QString* why = nullptr);
    static HSharedPtr fromXml(const QString& text);
    static HSharedPtr fromTypedXml(const QString& text);
    static HSharedPtr fromXmlByClass(const QString& text);
    static HSharedPtr fromXmlReader(QXmlStreamReader& reader, bool attributeLayout);
    static HSharedPtr readXmlAttributes(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent,
                                        bool& ended);
    static HSharedPtr readXmlRecord(QXmlStreamReader& reader, QString& elementName, bool& ended);
    static void readXmlMember(QXmlStreamReader& reader, const QString& type, const QString& elementName,
                              const QString& memberName, HSharedPtr record, bool& ended);
    static HSharedPtr readXmlByClass(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent, bool& ended);
    // Puts freshly built children in without cloning them: they become this
    // record's own (their parent is this record), and the caller makes no
    // other use of them. The list setters clone every child instead.
    bool adoptHIntentList(const QString& name, HIntentList children);

private:
    QVariant* findMember(const QString& name) const;
    // Stores a value by the setter rule; takes ownership of nothing.
    bool storeValue(const QString& name, const QVariant& value);
    // Readers: puts a freshly built child in without cloning it again.
    bool adoptHIntent(const QString& name, const HSharedPtr& child);
    HSharedPtr prepareChild(const CHIntent* value, bool addReserved);
    // One record member's children written and its link rows made to match them.
    bool relinkChildren(const QSharedPointer<CDBConnection>& conn, int id, const QString& member,
                        const QVariant& value);
    // Written into a QString or, as UTF-8, into a QByteArray.
    template <class Text> void toJsonText(Text& out) const;
    QString xmlRefusal(bool attributeLayout, const QString& elementName, int depth) const;
    void writeAttributeLayout(QXmlStreamWriter& writer, const QString& elementName) const;
    void writeTypedLayout(QXmlStreamWriter& writer) const;
    void joinXmlChild(const QString& name, const HSharedPtr& record, const QString& text, bool byClass,
                      bool firstOccurrence);
    static HSharedPtr readClassElement(QXmlStreamReader& reader, QString& elementName, HSharedPtr& parent,
                                       QSet<QString>* joinedNames, bool& ended);

    // Each value lives in its hash node: one allocation per member.
    QHash<QString, QVariant> m_members;
    CHIntent* m_parent;
    QString m_className;
    bool m_activeRecord;
    QStringList m_notNull;
};
