/*
 * Saves, rewrites and reloads small record trees in a real SQLite database and checks the outcome
 * from two sides. Helpers build unsaved records, a test writes them with save or update(true), and
 * raw SQL then shows the stored rows, columns and links. The same id is also read back into a
 * fresh record, which is compared member by member with the one in memory. Several expectations
 * name literal ids, so they hold only when the tables start empty with fresh id counters. The last
 * test needs no database and compares the time stamp text with Qt's own formatting.
 */
#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "database/dbsupport.h"
#include "orv/chintent.h"
#include "orv/globaldatabase.h"
#include "orv/globallogging.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "recordclasses.h"
#include "recorddatabasetest.h"
#include "sqlitecli.h"
#include "testsupport.h"
#include "writelockholder.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns an unsaved leaf whose twigs are labelled with the leaf's name and their index: leaf("b",
// 20, 2) carries twigs "b.0" and "b.1". The labels let a row query tell which leaf a twig belongs
// to and in what order it was added.
HSharedPtr leaf(const QString& name, qlonglong n, int twigs = 0)
{
    HSharedPtr r(new CTestLeaf);
    r->setString(QStringLiteral("name"), name);
    r->setLongLong(QStringLiteral("n"), n);
    for (int i = 0; i < twigs; ++i) {
        // The twig ends with each turn of the loop, so this relies on the append not holding on to
        // its address.
        CTestTwig twig;
        twig.setString(QStringLiteral("label"), QStringLiteral("%1.%2").arg(name).arg(i));
        r->appendHIntentWrapper(QStringLiteral("twigs"), &twig, true);
    }
    return r;
}

// A parent holding one single child and three list children, the second with two twigs.
HSharedPtr tree()
{
    HSharedPtr p(new CTestParent);
    p->setString(QStringLiteral("title"), QStringLiteral("root"));
    p->setHIntent(QStringLiteral("single"), leaf(QStringLiteral("single"), 1), true);
    p->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("a"), 10), true);
    // Only this item has children of its own, so it is the one that takes links, deletes and
    // failures down to a third level.
    p->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("b"), 20, 2), true);
    p->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("c"), 30), true);
    return p;
}

// Walks two records in step and recurses into single and list children, extending the path as it
// goes, so a mismatch is reported at a place such as root.items[1].twigs[0]. A failed ASSERT
// leaves only the current level; the callers above go on with their remaining members.
void expectSameRecord(const CHIntent& a, const CHIntent& b, const QString& where = QStringLiteral("root"))
{
    SCOPED_TRACE(where.toStdString());
    EXPECT_EQ(a.className(), b.className());
    // Both name lists are sorted, so the order in which members were added or loaded is not part
    // of the comparison.
    QStringList names = a.memberNames();
    QStringList other = b.memberNames();
    names.sort();
    other.sort();
    ASSERT_EQ(names, other);
    bool ok = false;
    for (const QString& name : names) {
        // The kinds must agree before any value is read, because the getter is chosen from the
        // first record's kind and then used on both.
        const int type = a.memberType(name);
        ASSERT_EQ(type, b.memberType(name)) << name.toStdString();
        if (type == g_hSharedPtrMetaTypeId) {
            HSharedPtr x = a.getHIntent(name, ok);
            HSharedPtr y = b.getHIntent(name, ok);
            // Either both children are set or neither is. Two null children count as equal, and
            // the recursion below never dereferences a null one.
            ASSERT_EQ(bool(x), bool(y));
            if (x)
                expectSameRecord(*x, *y, where + QLatin1Char('.') + name);
        } else if (type == g_hIntentListMetaTypeId) {
            HIntentList x = a.getHIntentList(name, ok);
            HIntentList y = b.getHIntentList(name, ok);
            // A fatal check, since the loop below indexes the second list by the size of the
            // first.
            ASSERT_EQ(x.size(), y.size()) << name.toStdString();
            for (int i = 0; i < x.size(); ++i)
                expectSameRecord(*x.at(i), *y.at(i), QStringLiteral("%1.%2[%3]").arg(where, name).arg(i));
        } else if (type == g_intListMetaTypeId) {
            EXPECT_EQ(a.getIntList(name, ok), b.getIntList(name, ok)) << name.toStdString();
        } else if (type == g_doubleListMetaTypeId) {
            EXPECT_EQ(a.getDoubleList(name, ok), b.getDoubleList(name, ok)) << name.toStdString();
        } else if (type == g_boolListMetaTypeId) {
            EXPECT_EQ(a.getBoolList(name, ok), b.getBoolList(name, ok)) << name.toStdString();
        } else if (type == QMetaType::QStringList) {
            EXPECT_EQ(a.getStringList(name, ok), b.getStringList(name, ok)) << name.toStdString();
        } else if (type == QMetaType::Double) {
            // Compared exactly, with no tolerance, so a double that lost its last digit on the way
            // through the database fails here.
            EXPECT_EQ(a.getDouble(name, ok), b.getDouble(name, ok)) << name.toStdString();
        } else {
            // The remaining kinds, such as text, whole numbers and booleans, are compared through
            // their string form. The kind check above already keeps the number 1 from passing for
            // the text "1".
            EXPECT_EQ(a.getString(name, ok), b.getString(name, ok)) << name.toStdString();
        }
    }
}

// Loads a stored record by giving a new instance nothing but its h_id and calling update(false),
// which reads where update(true) writes. The check on the returned id is not fatal: after a failed
// load the caller still gets the record and its own comparison fails as well.
HSharedPtr reload(const QString& className, qlonglong id)
{
    HSharedPtr r(CHIntent::createInstance(className, false));
    r->setLongLong(QStringLiteral("h_id"), id);
    EXPECT_EQ(r->update(false), id);
    return r;
}

using RecordStoreTest = orvtest::RecordDatabaseTest;

TEST_F(RecordStoreTest, FreshDatabaseSchema)
{
    EXPECT_EQ(m_startOutput, "");
    EXPECT_EQ(orvtest::sqliteCli(kDb, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal\n"));
    struct stat st;
    ASSERT_EQ(::stat("/opt/orv/vital/orv.pdb", &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each row comes out as column name, SQL type and primary key position, where 0 means the
    // column is no part of the key. A column is named after its member and kind: h_id of kind
    // LONGLONG becomes h_id_h_LONGLONG.
    const QStringList vmo = rows(QStringLiteral(
        "SELECT name || ' ' || type || ' ' || pk FROM pragma_table_info('CORVVmoDetails') ORDER BY name"));
    EXPECT_EQ(vmo,
              (QStringList{"attachable_id_h_LONGLONG INTEGER 0", "attachable_type_h_STRING TEXT 0",
                           "certificatepath_h_STRING TEXT 0", "created_at_h_STRING TEXT 0", "h_id_h_LONGLONG INTEGER 1",
                           "orvversionDB_h_STRING TEXT 0", "passphrase_h_STRING TEXT 0", "password_h_STRING TEXT 0",
                           "privatekeypassword_h_STRING TEXT 0", "privatekeypath_h_STRING TEXT 0",
                           "providertype_h_LONGLONG INTEGER 0", "update_at_h_STRING TEXT 0", "username_h_STRING TEXT 0",
                           "vmoname_h_STRING TEXT 0"}));
    const QString createSql =
        orvtest::sqliteCli(kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CORVVmoDetails'"));
    EXPECT_TRUE(createSql.contains(QStringLiteral("h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT")));
    // sqlite_master keeps the text of the CREATE statement, so this comparison is sensitive to
    // spacing as well as to the columns.
    EXPECT_EQ(orvtest::sqliteCli(
                  kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CORVVmoDetails_polymorphic'")),
              QStringLiteral(
                  "CREATE TABLE CORVVmoDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id "
                  "INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)\n"));
    EXPECT_EQ(rows(QStringLiteral(
                  "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'CORVVmoDetails%' ORDER BY name")),
              (QStringList{"CORVVmoDetails_index_ONE", "CORVVmoDetails_index_THREE", "CORVVmoDetails_index_TWO",
                           "CORVVmoDetails_index_vmoname"}));
    // The details row is looked up by its name at every cycle.
    EXPECT_EQ(orvtest::sqliteCli(
                  kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CORVVmoDetails_index_vmoname'")),
              QStringLiteral("CREATE INDEX CORVVmoDetails_index_vmoname ON CORVVmoDetails (vmoname_h_STRING)\n"));
    // parent_id comes first in this index, so it can also serve a lookup that gives the parent
    // alone.
    EXPECT_EQ(orvtest::sqliteCli(
                  kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CORVVmoDetails_index_THREE'")),
              QStringLiteral("CREATE INDEX CORVVmoDetails_index_THREE ON CORVVmoDetails_polymorphic ( parent_id "
                             ",child_id,child_type)\n"));
    // The not-null member gets the unique index; nothing else does.
    EXPECT_EQ(orvtest::sqliteCli(kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CTestKeyed_index'")),
              QStringLiteral("CREATE UNIQUE INDEX CTestKeyed_index ON CTestKeyed (key_h_STRING)\n"));
    EXPECT_TRUE(orvtest::sqliteCli(kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CTestKeyed'"))
                    .contains(QStringLiteral("key_h_STRING TEXT NOT NULL")));
    // The registry's non-stored class gets no table.
    EXPECT_TRUE(CHIntent::isClassRegistered(QStringLiteral("CTestComponent")));
    // The trailing wildcard also catches a link table or an index made for the class, not just its
    // main table.
    EXPECT_TRUE(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'CTestComponent%'")).isEmpty());
    // SQLite creates sqlite_sequence by itself for AUTOINCREMENT columns, so the list includes
    // tables that belong to no record class.
    EXPECT_TRUE(CHIntent::listTables().contains(QStringLiteral("sqlite_sequence")));

    // A second start changes nothing.
    const QString schema = orvtest::sqliteCli(kDb, QStringLiteral(".schema"));
    testing::internal::CaptureStdout();
    // Start-up runs on a database that is already complete. It must print nothing and leave the
    // schema dump identical, so creating tables has to be repeatable.
    CGlobal::initDatabase();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(orvtest::sqliteCli(kDb, QStringLiteral(".schema")), schema);
}

TEST_F(RecordStoreTest, ColumnNamesAndTypes)
{
    // Blanks around a suffix and its letter case are ignored, so "  stringlist " still finds the
    // string list kind.
    EXPECT_EQ(CHIntent::typeFromSuffix(QStringLiteral("  stringlist ")), int(QMetaType::QStringList));
    EXPECT_EQ(CHIntent::typeFromSuffix(QStringLiteral("HIntentList")), g_hIntentListMetaTypeId);
    // TEXT is an SQL column type and not a kind suffix; an unknown suffix gives 0.
    EXPECT_EQ(CHIntent::typeFromSuffix(QStringLiteral("TEXT")), 0);
    CTestKeyed keyed;
    EXPECT_EQ(keyed.columnName(QStringLiteral("key")), QStringLiteral("key_h_STRING"));
    EXPECT_EQ(keyed.columnName(QStringLiteral("h_id")), QStringLiteral("h_id_h_LONGLONG"));
    // A member the record does not have yields an empty name, not a guessed column.
    EXPECT_EQ(keyed.columnName(QStringLiteral("nosuch")), QString());
    const QVariant boolList = QVariant::fromValue(BoolList{true});
    // When a value is passed along, the suffix follows that value: a BoolList gives BOOLLIST.
    EXPECT_EQ(keyed.columnName(QStringLiteral("x"), &boolList), QStringLiteral("x_h_BOOLLIST"));
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("key"), QVariant(QString())), QStringLiteral("TEXT NOT NULL"));
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("h_id"), QVariant(qlonglong(1))),
              QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"));
    // The key column is recognised by its exact spelling. H_ID in capitals is treated as an
    // ordinary integer member and gets no primary key.
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("H_ID"), QVariant(qlonglong(1))), QStringLiteral("INTEGER"));
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("b"), QVariant(true)), QStringLiteral("VARCHAR(6)"));
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("d"), QVariant(1.5)), QStringLiteral("DOUBLE"));
    // A date has no column form here, and the empty type is how that is reported.
    EXPECT_EQ(keyed.sqlColumnType(QStringLiteral("v"), QVariant(QDate())), QString());
    QSharedPointer<CDBConnection> conn = CDBConnectionPool::instance()->acquire();
    // An empty statement is reported as a failure. The connection is still ours afterwards and has
    // to go back to the pool on the next line.
    EXPECT_FALSE(keyed.executeOrRollback(conn, QString(), true));
    CDBConnectionPool::instance()->release(conn, false);
}

TEST_F(RecordStoreTest, StartUpRegistersTheDatabaseLog)
{
    // The logger has to exist before the database starts, because start-up registers its log file
    // with it. The check that follows is fatal since the test later calls through g_logger.
    CGlobal::initLogging(QStringLiteral("orv"));
    ASSERT_TRUE(orvState().g_logger);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_EQ(CGlobal::initDatabase(), 0);  // the second registration is refused and harmless
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(QFile::exists(QStringLiteral("/opt/orv/tmp/database.log")));
    // The path is what counts: the same file under another name is refused too.
    EXPECT_FALSE(orvState().g_logger->addLogFile(QStringLiteral("/opt/orv/tmp/database.log"), QStringLiteral("again")));
    // The logger lives in the process-wide state, so it is taken down here and does not reach into
    // the tests that follow.
    CGlobal::destroyGlobalLogger();
}

TEST_F(RecordStoreTest, OlderTablesGainNewMembersAndReportMismatches)
{
    ASSERT_TRUE(CHIntent::dropTable({QStringLiteral("CTestKeyed")}));
    // Builds a table as an older program might have left it: key lacks NOT NULL, value has a
    // column of another kind than the class now declares, and the newer members have no columns at
    // all. One row is put in to show what happens to existing data.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("DROP INDEX IF EXISTS CTestKeyed_index;"
                            "CREATE TABLE CTestKeyed (h_id_h_LONGLONG INTEGER PRIMARY KEY "
                            "AUTOINCREMENT, key_h_STRING TEXT, value_h_LONGLONG INTEGER);"
                            "INSERT INTO CTestKeyed (key_h_STRING, value_h_LONGLONG) VALUES ('k', 5);")));
    testing::internal::CaptureStdout();
    HSharedPtr prototype = CHIntent::registeredPrototype(QStringLiteral("CTestKeyed"));
    // On a table that already exists, createTable adds what is lacking. A column of the wrong kind
    // is reported on standard output but does not make the call fail.
    EXPECT_TRUE(prototype->createTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error CTestKeyed data mismatch for variable value got LONGLONG type from table\n");
    // One column per new member, each with the default 0; the mismatched one stays.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT name || ' ' || type || ' ' || ifnull(dflt_value, '-') FROM "
                            "pragma_table_info('CTestKeyed') ORDER BY cid")),
        (QStringList{"h_id_h_LONGLONG INTEGER -", "key_h_STRING TEXT -", "value_h_LONGLONG INTEGER -"} +
         rows(QStringLiteral(
             "SELECT name || ' ' || type || ' 0' FROM pragma_table_info('CTestKeyed') WHERE cid > 2 ORDER BY cid"))));
    // The check above takes the new column names from the table itself, so it cannot tell how many
    // there should be. This count does: three old columns and four added ones make 7.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM pragma_table_info('CTestKeyed')")), QStringList{"7"});
    // The old row keeps its values, and its added columns read as the default 0, even created_at,
    // which otherwise holds a time stamp text.
    EXPECT_EQ(
        rows(QStringLiteral(
            "SELECT key_h_STRING, value_h_LONGLONG, created_at_h_STRING, attachable_id_h_LONGLONG FROM CTestKeyed")),
        QStringList{"k|5|0|0"});
    // The not-null member that the old table did not declare so gets the unique index.
    EXPECT_EQ(orvtest::sqliteCli(kDb, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='CTestKeyed_index'")),
              QStringLiteral("CREATE UNIQUE INDEX CTestKeyed_index ON CTestKeyed (key_h_STRING)\n"));
}

TEST_F(RecordStoreTest, TreeIsSavedRewrittenAndReloaded)
{
    HSharedPtr p = tree();
    // Saving the parent stores the whole tree in one call. It returns the parent's new id, which
    // is also set in the record; 0 would mean failure.
    const int id = p->save(-1, QString());
    ASSERT_GT(id, 0);
    EXPECT_EQ(idOf(p), id);
    bool ok = false;
    HIntentList items = p->getHIntentList(QStringLiteral("items"), ok);
    // The ids are read from the children in memory, so the save must write them back into the very
    // records it stored.
    for (const HSharedPtr& item : items)
        EXPECT_GT(idOf(item), 0);
    EXPECT_GT(idOf(p->getHIntent(QStringLiteral("single"), ok)), 0);

    // A child column holds only the class name of the child, one name for the whole list. Which
    // rows are meant is kept in the link table. The parent itself belongs to nobody, so its
    // attachable_id is -1, while each child row names CTestParent and id 1.
    EXPECT_EQ(
        rows(QStringLiteral(
            "SELECT title_h_STRING, single_h_HINTENT, items_h_HINTENTLIST, attachable_id_h_LONGLONG FROM CTestParent")),
        QStringList{"root|CTestLeaf|CTestLeaf|-1"});
    // Members are written in no fixed order, so rows are compared by content.
    EXPECT_EQ(
        rows(QStringLiteral(
            "SELECT name_h_STRING, attachable_type_h_STRING, attachable_id_h_LONGLONG FROM CTestLeaf ORDER BY 1")),
        (QStringList{"a|CTestParent|1", "b|CTestParent|1", "c|CTestParent|1", "single|CTestParent|1"}));
    // One link for each direct child: the single one and three list items make 4. The twigs are
    // not counted, as they are linked from CTestLeaf_polymorphic.
    EXPECT_EQ(rows(QStringLiteral(
                       "SELECT p.parent_id, p.child_name, p.child_type, l.name_h_STRING FROM CTestParent_polymorphic p "
                       "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.child_id ORDER BY p.h_id"))
                  .size(),
              4);
    // Ordering by the link's own id shows that the links of a list are written in list order,
    // which is what a reload can rely on.
    EXPECT_EQ(rows(QStringLiteral(
                  "SELECT p.parent_id, p.child_name, l.name_h_STRING FROM CTestParent_polymorphic p "
                  "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.child_id WHERE p.child_name = 'items' ORDER BY p.h_id")),
              (QStringList{"1|items|a", "1|items|b", "1|items|c"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT p.child_name, l.name_h_STRING FROM CTestParent_polymorphic p "
                                  "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.child_id WHERE p.child_name = 'single'")),
              QStringList{"single|single"});
    // The same scheme one level down: the leaf is now the parent, and its twigs hang on the leaf's
    // link table.
    EXPECT_EQ(rows(QStringLiteral("SELECT l.name_h_STRING, p.child_name, t.label_h_STRING FROM CTestLeaf_polymorphic p "
                                  "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.parent_id JOIN CTestTwig t ON "
                                  "t.h_id_h_LONGLONG = p.child_id ORDER BY p.h_id")),
              (QStringList{"b|twigs|b.0", "b|twigs|b.1"}));
    const QString created = p->getString(QStringLiteral("created_at"), ok);
    // Matches stamps such as "Dec-21-2026 12:00:00:007 am": English month, 12-hour clock,
    // milliseconds after a third colon.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral(
                                       "[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} (am|pm)")))
                    .match(created)
                    .hasMatch())
        << created.toStdString();

    // The plain round trip is proved before anything is changed, so a failure further down points
    // at the rewrite.
    expectSameRecord(*reload(QStringLiteral("CTestParent"), id), *p);

    // Drop the child with twigs: its row, its twigs and every link below it go.
    ASSERT_TRUE(p->removeListElementAt(QStringLiteral("items"), 1));
    p->setString(QStringLiteral("title"), QStringLiteral("again"));
    EXPECT_EQ(p->update(true), id);
    // A rewrite keeps the time of the first save.
    EXPECT_EQ(p->getString(QStringLiteral("created_at"), ok), created);
    EXPECT_EQ(rows(QStringLiteral("SELECT name_h_STRING FROM CTestLeaf ORDER BY 1")),
              (QStringList{"a", "c", "single"}));
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestTwig")).isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestLeaf_polymorphic")).isEmpty());
    EXPECT_EQ(rows(QStringLiteral("SELECT p.child_name, l.name_h_STRING FROM CTestParent_polymorphic p "
                                  "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.child_id ORDER BY 2")),
              (QStringList{"items|a", "items|c", "single|single"}));
    expectSameRecord(*reload(QStringLiteral("CTestParent"), id), *p);

    // A new single child replaces the old one, row and link.
    p->setHIntent(QStringLiteral("single"), leaf(QStringLiteral("newer"), 2), true);
    EXPECT_EQ(p->update(true), id);
    EXPECT_EQ(rows(QStringLiteral("SELECT name_h_STRING FROM CTestLeaf ORDER BY 1")), (QStringList{"a", "c", "newer"}));
    // The first save used leaf ids 1 to 4. AUTOINCREMENT does not hand out an id again, even
    // though rows have been deleted since, so the new child must be 5.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT p.child_name, l.name_h_STRING, l.h_id_h_LONGLONG FROM CTestParent_polymorphic p "
                            "JOIN CTestLeaf l ON l.h_id_h_LONGLONG = p.child_id WHERE p.child_name='single'")),
        QStringList{"single|newer|5"});
    expectSameRecord(*reload(QStringLiteral("CTestParent"), id), *p);
}

TEST_F(RecordStoreTest, ListsKeepTheirSavedOrder)
{
    HSharedPtr p(new CTestParent);
    // Twelve items make a sort by name visible: as text, n10 and n11 come before n2, so a reload
    // that ordered by name would not match.
    for (int i = 0; i < 12; ++i)
        p->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("n%1").arg(i), i), true);
    const int id = p->save(-1, QString());
    ASSERT_GT(id, 0);
    // Reduces a record to the names of its items in list order, which is all this test compares.
    auto names = [](const HSharedPtr& r) {
        bool ok = false;
        QStringList out;
        for (const HSharedPtr& item : r->getHIntentList(QStringLiteral("items"), ok))
            out.append(item->getString(QStringLiteral("name"), ok));
        return out;
    };
    EXPECT_EQ(names(reload(QStringLiteral("CTestParent"), id)), names(p));

    // Reordered, with a new element in the middle: the reload follows the list.
    bool ok = false;
    HIntentList items = p->getHIntentList(QStringLiteral("items"), ok);
    // The stored items keep their row ids while their places are reversed, and the new one lands
    // at index 5, between n7 and n6. A reload that followed the children's ids would put n0 first
    // and "middle" last.
    std::reverse(items.begin(), items.end());
    items.insert(5, leaf(QStringLiteral("middle"), 99));
    ASSERT_TRUE(p->setHIntentList(QStringLiteral("items"), items, false));
    EXPECT_EQ(p->update(true), id);
    EXPECT_EQ(names(reload(QStringLiteral("CTestParent"), id)), names(p));
    // Makes sure the reversed list really reached the record. Without this, the comparison above
    // would also pass if both sides still had the old order.
    EXPECT_EQ(names(p).first(), QStringLiteral("n11"));
}

TEST_F(RecordStoreTest, AChildListedTwiceKeepsTwoLinksThroughRewrites)
{
    HSharedPtr child = leaf(QStringLiteral("twice"), 2);
    // The child is stored first, so both list entries below refer to one row with a known id.
    ASSERT_GT(child->save(-1, QString()), 0);
    HSharedPtr p(new CTestParent);
    ASSERT_TRUE(p->appendHIntent(QStringLiteral("items"), child, false));
    ASSERT_TRUE(p->appendHIntent(QStringLiteral("items"), child, false));
    const int id = p->save(-1, QString());
    ASSERT_GT(id, 0);
    const QString links = QStringLiteral("SELECT child_id FROM CTestParent_polymorphic WHERE child_name = 'items'");
    // Two links with the same child id are expected: the link table records places in the list,
    // not distinct children.
    const QStringList twice{QString::number(idOf(child)), QString::number(idOf(child))};
    EXPECT_EQ(rows(links), twice);
    // Rewriting twice shows that the links neither pile up nor collapse into one: there are two
    // after each write.
    for (int write = 0; write < 2; ++write) {
        EXPECT_EQ(p->update(true), id);
        EXPECT_EQ(rows(links), twice) << "write " << write;
    }
    // The same must hold for a record that came from the database and not from the code above.
    HSharedPtr back = reload(QStringLiteral("CTestParent"), id);
    EXPECT_EQ(back->listSize(QStringLiteral("items")), 2);
    EXPECT_EQ(back->update(true), id);
    EXPECT_EQ(rows(links), twice);

    // Listed once now: one link goes, the child's row stays.
    ASSERT_TRUE(back->removeListElementAt(QStringLiteral("items"), 1));
    EXPECT_EQ(back->update(true), id);
    EXPECT_EQ(rows(links), QStringList{QString::number(idOf(child))});
    EXPECT_EQ(rows(QStringLiteral("SELECT name_h_STRING FROM CTestLeaf")), QStringList{"twice"});
    EXPECT_EQ(reload(QStringLiteral("CTestParent"), id)->listSize(QStringLiteral("items")), 1);
}

TEST_F(RecordStoreTest, StoredChildrenMoveAndUnknownClassesFailTheLoad)
{
    // Updating an unstored record with the write flag inserts it.
    HSharedPtr first(new CTestParent);
    // Returns the new row's id, just as save does.
    const int firstId = first->update(true);
    ASSERT_GT(firstId, 0);
    HSharedPtr second(new CTestParent);
    const int secondId = second->save(-1, QString());
    ASSERT_GT(secondId, firstId);

    // The stored single child of the first becomes the single child of the second.
    bool ok = false;
    // Nothing in this test sets a single child on the first record; it comes with a new
    // CTestParent and was stored along with it.
    HSharedPtr moved = first->getHIntent(QStringLiteral("single"), ok);
    ASSERT_TRUE(second->setHIntent(QStringLiteral("single"), moved, false));
    EXPECT_EQ(second->update(true), secondId);
    HSharedPtr held = second->getHIntent(QStringLiteral("single"), ok);
    EXPECT_EQ(idOf(held), idOf(moved));
    // The move also updates the child in memory, which now names the second parent as its owner.
    EXPECT_EQ(held->getLongLong(QStringLiteral("attachable_id"), ok), secondId);
    // The first parent has not been rewritten, so its link stays and two parents point to the same
    // child.
    EXPECT_EQ(rows(QStringLiteral("SELECT parent_id FROM CTestParent_polymorphic WHERE child_id = %1 AND child_name = "
                                  "'single' ORDER BY parent_id")
                       .arg(idOf(moved))),
              (QStringList{QString::number(firstId), QString::number(secondId)}));
    // The child's row has room for just one owner, and the latest write decides: the second
    // parent.
    EXPECT_EQ(rows(QStringLiteral("SELECT attachable_id_h_LONGLONG FROM CTestLeaf WHERE h_id_h_LONGLONG = %1")
                       .arg(idOf(moved))),
              QStringList{QString::number(secondId)});

    // A list link naming a class nobody registered makes the load fail.
    second->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("x"), 1), true);
    ASSERT_EQ(second->update(true), secondId);
    // The link is altered by plain SQL, since the record classes would not write a class name that
    // is not registered.
    ASSERT_TRUE(orvtest::sqliteExec(
        kDb, QStringLiteral("UPDATE CTestParent_polymorphic SET child_type = 'CNoSuch' WHERE child_name = 'items'")));
    // Done by hand because reload() expects the load to succeed.
    HSharedPtr back(CHIntent::createInstance(QStringLiteral("CTestParent"), false));
    back->setLongLong(QStringLiteral("h_id"), secondId);
    // One child that cannot be created fails the whole load with 0; the parent does not come back
    // with a shorter list.
    EXPECT_EQ(back->update(false), 0);
}

TEST_F(RecordStoreTest, StoredFormsOfEachKind)
{
    // The name holds quotes, a semicolon and dashes that would upset a statement built by pasting
    // text together. The number is one beyond 2 to the power 53 on the negative side, which a
    // double cannot hold, so a detour through floating point would change it.
    HSharedPtr r = leaf(QStringLiteral("ä'\"; --"), Q_INT64_C(-9007199254740993));
    r->setDouble(QStringLiteral("d"), 0.1);
    r->setBool(QStringLiteral("flag"), true);
    // The empty string in the middle has to survive as an element of its own.
    r->setStringList(QStringLiteral("tags"), {QStringLiteral("a"), QString(), QStringLiteral("b")});
    // The last value is 2 to the power 40 and would be cut short in 32 bits.
    r->setIntList(QStringLiteral("ints"), {1, -2, Q_INT64_C(1099511627776)});
    r->setDoubleList(QStringLiteral("ds"), {0.1, 1.0 / 3.0, 2.5e-300});
    r->setBoolList(QStringLiteral("bs"), {true, false, true});
    const int id = r->save(-1, QString());
    ASSERT_GT(id, 0);
    // The command line tool puts "|" between columns, while list elements are joined with "|$|".
    // So "a|$||$|b" is one column with three elements, the middle one empty. Nothing stands
    // between the last two bars before "integer" because the leaf has no twigs. The typeof columns
    // show that numbers are stored as numbers and not as text.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT name_h_STRING, n_h_LONGLONG, d_h_DOUBLE, flag_h_BOOL, tags_h_STRINGLIST, "
                            "ints_h_INTLIST, bs_h_BOOLLIST, twigs_h_HINTENTLIST, typeof(n_h_LONGLONG), "
                            "typeof(d_h_DOUBLE) FROM CTestLeaf")),
        QStringList{"ä'\"; --|-9007199254740993|0.1|TRUE|a|$||$|b|1|$|-2|$|1099511627776|1|$|0|$|1||integer|real"});
    // Doubles are written with as many digits as they need to read back unchanged: 0.1 stays
    // short, while a third takes sixteen digits.
    EXPECT_EQ(rows(QStringLiteral("SELECT ds_h_DOUBLELIST FROM CTestLeaf")),
              QStringList{"0.1|$|0.3333333333333333|$|2.5e-300"});
    expectSameRecord(*reload(QStringLiteral("CTestLeaf"), id), *r);

    // Written by someone else: lower-case true is false, one empty string is no element.
    orvtest::sqliteCli(
        kDb, QStringLiteral("UPDATE CTestLeaf SET flag_h_BOOL='true', tags_h_STRINGLIST='', ints_h_INTLIST='7|$|x'"));
    HSharedPtr back = reload(QStringLiteral("CTestLeaf"), id);
    bool ok = false;
    EXPECT_FALSE(back->getBool(QStringLiteral("flag"), ok));
    EXPECT_TRUE(back->getStringList(QStringLiteral("tags"), ok).isEmpty());
    // An element that is no number becomes 0 and keeps its place, so "7|$|x" still gives two
    // elements.
    EXPECT_EQ(back->getIntList(QStringLiteral("ints"), ok), (IntList{7, 0}));
}

TEST_F(RecordStoreTest, MembersNamedAlikeKeepTheirOwnValuesAndIdIsRewritten)
{
    HSharedPtr r(new CTestOddNames);
    // The two names differ only by an underscore, so any step that dropped it, for instance when
    // naming bound values, would mix them up.
    r->setString(QStringLiteral("a_b"), QStringLiteral("first"));
    r->setString(QStringLiteral("ab"), QStringLiteral("second"));
    // A member called id is ordinary data. The row's key is h_id, so setting 7 here has no bearing
    // on the id that save returns.
    r->setLongLong(QStringLiteral("id"), 7);
    const int id = r->save(-1, QString());
    ASSERT_GT(id, 0);
    EXPECT_EQ(rows(QStringLiteral("SELECT a_b_h_STRING, ab_h_STRING, id_h_LONGLONG FROM CTestOddNames")),
              QStringList{"first|second|7"});
    r->setString(QStringLiteral("ab"), QStringLiteral("third"));
    r->setLongLong(QStringLiteral("id"), 8);
    EXPECT_EQ(r->update(true), id);
    // Only ab and id were changed; a_b must still hold "first".
    EXPECT_EQ(rows(QStringLiteral("SELECT a_b_h_STRING, ab_h_STRING, id_h_LONGLONG FROM CTestOddNames")),
              QStringList{"first|third|8"});
}

TEST_F(RecordStoreTest, RewritingAVanishedRowFails)
{
    HSharedPtr r = leaf(QStringLiteral("gone"), 1);
    const int id = r->save(-1, QString());
    ASSERT_GT(id, 0);
    // The row goes away behind the record's back, so the record still carries an id that no longer
    // exists.
    orvtest::sqliteCli(kDb, QStringLiteral("DELETE FROM CTestLeaf"));
    testing::internal::CaptureStdout();
    // A rewrite that finds no row returns 0 and does not fall back to an insert, as the empty
    // table below confirms. The printed text is captured only to keep it out of the test output.
    EXPECT_EQ(r->update(true), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestLeaf")).isEmpty());
    // Reloading it fails too and leaves the members alone.
    r->setString(QStringLiteral("name"), QStringLiteral("kept"));
    EXPECT_EQ(r->update(false), 0);
    bool ok = false;
    EXPECT_EQ(r->getString(QStringLiteral("name"), ok), QStringLiteral("kept"));
}

TEST_F(RecordStoreTest, AFailedInsertLeavesNoRowsAndNoIds)
{
    // The twig table is gone, so the second list child's twig cannot be written.
    orvtest::sqliteCli(kDb, QStringLiteral("DROP TABLE CTestTwig"));
    HSharedPtr p = tree();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Some leaves may already have been written when the twig fails, yet the save must undo
    // everything, as the empty tables below show.
    EXPECT_EQ(p->save(-1, QString()), 0);
    // SQLite's own message goes to standard error, and standard output stays empty.
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(printed.find("no such table: CTestTwig"), std::string::npos) << printed;
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestParent")).isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestLeaf")).isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestParent_polymorphic")).isEmpty());
    bool ok = false;
    // Ids handed out during the failed save are taken back to -1, the mark of an unstored record.
    // An id left behind would make the next update(true) a rewrite of a row that does not exist,
    // and that fails.
    EXPECT_EQ(idOf(p), -1);
    EXPECT_EQ(idOf(p->getHIntent(QStringLiteral("single"), ok)), -1);
    for (const HSharedPtr& item : p->getHIntentList(QStringLiteral("items"), ok))
        EXPECT_EQ(idOf(item), -1);

    // The same holds for new children added by a failed rewrite.
    HSharedPtr q(new CTestParent);
    const int id = q->save(-1, QString());
    ASSERT_GT(id, 0);
    // Saving the new parent already stored leaves of its own, so the table is compared with this
    // snapshot and not with an empty one.
    const QStringList leavesBefore = rows(QStringLiteral("SELECT * FROM CTestLeaf"));
    q->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("ok"), 1), true);
    q->appendHIntent(QStringLiteral("items"), leaf(QStringLiteral("bad"), 2, 1), true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(q->update(true), 0);
    testing::internal::GetCapturedStdout();
    // The parent keeps its id because its row was stored before the failed rewrite; only the new
    // children lose theirs.
    EXPECT_EQ(idOf(q), id);
    for (const HSharedPtr& item : q->getHIntentList(QStringLiteral("items"), ok))
        EXPECT_EQ(idOf(item), -1);
    // The child named "ok" could have been written by itself, but it shares the fate of the one
    // whose twig failed.
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM CTestLeaf")), leavesBefore);
}

TEST_F(RecordStoreTest, SaveCheckRefusesRecordsThatDoNotMatchTheirClass)
{
    struct Case {
        const char* what;
        // Each case starts from a fresh twig, spoils it in one way and names the exact text that
        // the refused save has to print.
        std::function<void(CHIntent&)> change;
        const char* printed;
    };
    const Case cases[] = {
        {"unregistered", [](CHIntent& r) { r.setClassName(QStringLiteral("CNoSuchClass")); },
         "Save failed : class CNoSuchClass is not registered with CHIntent\n"},
        {"missing member",
         [](CHIntent& r) {
             // One member goes and another comes, so the number of members still fits the class
             // and the check gets as far as the missing label. With one member too many, as in the
             // extra record below, the two member lists are printed instead.
             r.removeMember(QStringLiteral("label"));
             r.setString(QStringLiteral("other"), QString());
         },
         "Save failed : CTestTwig registered member label type is different from the saving member type\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestTwig r;
        c.change(r);
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.save(-1, QString()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    CTestTwig extra;
    extra.setString(QStringLiteral("more"), QString());
    testing::internal::CaptureStdout();
    EXPECT_EQ(extra.save(-1, QString()), 0);
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Only the fixed phrases and the added member are looked for, so the test does not depend on
    // the full lists between them.
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Save failed : Original registered members list:\n ")));
    EXPECT_TRUE(printed.contains(QStringLiteral(" \n Current saveing members list: \n ")));
    EXPECT_TRUE(printed.contains(QStringLiteral("more")));
    // None of the refused saves may leave a row behind.
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM CTestTwig")).isEmpty());

    // An unstored record cannot be reloaded.
    CTestTwig fresh;
    EXPECT_EQ(fresh.update(false), 0);
}

TEST_F(RecordStoreTest, InvalidUtf16IsReplacedAndNeverMergedWithItsNeighbour)
{
    // Qt's UTF-8 encoder puts "?" in place of what UTF-8 cannot carry.
    const QChar replacement = QLatin1Char('?');
    // In UTF-16 a high surrogate such as 0xd800 must be followed by a low one such as 0xdc00. The
    // cases take a low one alone, a high one before a plain letter, a high one at the end, and the
    // two in the wrong order, which gives two question marks. The last case is a proper pair and
    // must come through unchanged.
    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {QString(QChar(0xdc00)) + QLatin1Char('x'), QString(replacement) + QLatin1Char('x')},
        {QString(QChar(0xd800)) + QLatin1Char('x'), QString(replacement) + QLatin1Char('x')},
        {QLatin1String("a") + QChar(0xd800), QLatin1String("a") + replacement},
        {QString(QChar(0xdc00)) + QChar(0xd800), QString(replacement) + replacement},
        {QString::fromUtf8("\xf0\x9f\x98\x80 ok"), QString::fromUtf8("\xf0\x9f\x98\x80 ok")},
    };
    for (const auto& c : cases) {
        // Traces with the expected text, because the given one may not be valid UTF-16.
        SCOPED_TRACE(c.stored.toStdString());
        HSharedPtr twig(new CTestTwig);
        twig->setString(QStringLiteral("label"), c.given);
        const int id = twig->save(-1, QString());
        ASSERT_GT(id, 0);
        bool ok = false;
        EXPECT_EQ(reload(QStringLiteral("CTestTwig"), id)->getString(QStringLiteral("label"), ok), c.stored);
    }
}

TEST_F(RecordStoreTest, ASaveWaitsForAnotherProcessHoldingTheWriteLock)
{
    orvtest::WriteLockHolder other;
    ASSERT_TRUE(other.hold(kDb, QStringLiteral("INSERT INTO CTestTwig (label_h_STRING) VALUES('other');")));
    // Arranged before the save, which blocks this thread while it waits and leaves no chance to
    // release the lock afterwards.
    other.commitOnFirstBusyPause();
    CTestTwig mine;
    mine.setString(QStringLiteral("label"), QStringLiteral("mine"));
    // The other process inserted first and took id 1, so the waiting save gets 2.
    EXPECT_EQ(mine.save(-1, QString()), 2);
    // At least one pause proves that the save really ran into the lock.
    EXPECT_FALSE(other.pauses().isEmpty());
    EXPECT_EQ(rows(QStringLiteral("SELECT h_id_h_LONGLONG, label_h_STRING FROM CTestTwig ORDER BY 1")),
              (QStringList{"1|other", "2|mine"}));
}

// A tree is read in one read transaction, which takes no write lock: the
// load does not wait for a writer in another process.
TEST_F(RecordStoreTest, ALoadReadsBesideAnotherProcessHoldingTheWriteLock)
{
    HSharedPtr p = tree();
    const int id = p->save(-1, QString());
    ASSERT_GT(id, 0);
    orvtest::WriteLockHolder other;
    ASSERT_TRUE(other.hold(kDb, QStringLiteral("INSERT INTO CTestTwig (label_h_STRING) VALUES('other');")));
    // If the load did wait, this would release the lock and leave a recorded pause, so the test
    // would fail on the next check and not hang.
    other.commitOnFirstBusyPause();
    HSharedPtr loaded = reload(QStringLiteral("CTestParent"), id);
    EXPECT_TRUE(other.pauses().isEmpty());
    expectSameRecord(*p, *loaded);
    // The other process commits only now, so its write transaction was open during the whole load.
    EXPECT_TRUE(other.commit());
}

// The columns of a table are worked out again for each load: a table rebuilt
// with its columns in another order between two loads gives the same record.
TEST_F(RecordStoreTest, ALoadAfterTheTableIsRebuiltFollowsItsNewColumns)
{
    HSharedPtr leafRecord = leaf(QStringLiteral("kept"), 42);
    const int id = leafRecord->save(-1, QString());
    ASSERT_GT(id, 0);
    // A first load with the original layout, so that any column positions kept from it would be
    // wrong for the second.
    expectSameRecord(*leafRecord, *reload(QStringLiteral("CTestLeaf"), id));
    const QStringList columns = rows(QStringLiteral("SELECT name FROM pragma_table_info('CTestLeaf') ORDER BY cid"));
    QStringList reversed;
    for (auto it = columns.crbegin(); it != columns.crend(); ++it)
        reversed.append(*it);
    const QString list = reversed.join(QLatin1Char(','));
    // The copy takes its column order from the SELECT list. A table made this way has no primary
    // key, constraints or indexes, so the second load can go by the column names alone.
    orvtest::sqliteCli(kDb, QStringLiteral("ALTER TABLE CTestLeaf RENAME TO CTestLeafOld; "
                                           "CREATE TABLE CTestLeaf AS SELECT %1 FROM CTestLeafOld; "
                                           "DROP TABLE CTestLeafOld;")
                                .arg(list));
    // Confirms that the order has really changed; otherwise the last comparison would prove
    // nothing.
    ASSERT_EQ(rows(QStringLiteral("SELECT name FROM pragma_table_info('CTestLeaf') ORDER BY cid")), reversed);
    expectSameRecord(*leafRecord, *reload(QStringLiteral("CTestLeaf"), id));
}

}  // namespace

namespace {

TEST(RecordTimeStamp, MatchesQtLocalTimeFormatting)
{
    // Midnight is the awkward hour of a 12-hour clock, as it must read 12 am and not 0, and 7
    // milliseconds must be padded to 007.
    const QDateTime base = QDateTime(QDate(2026, 12, 21), QTime(0, 0, 0, 7));
    // The steps probe the places where the text changes form. Adding 999 ms to the 7 carries into
    // the next second. The fourth, 11:59:59 and 999 ms, lands just past noon at 12:00:00:006 pm,
    // and 13 hours and 1234 ms give 01:00:01:241 pm. The day steps cross into January 2027 and
    // back to November 2025.
    const qint64 steps[] = {0,
                            1,
                            999,
                            3600000LL * 11 + 59 * 60000LL + 59999,
                            3600000LL * 12,
                            3600000LL * 13 + 1234,
                            3600000LL * 23 + 59 * 60000LL,
                            86400000LL * 40,
                            -86400000LL * 400};
    for (qint64 step : steps) {
        const QDateTime t = base.addMSecs(step);
        SCOPED_TRACE(t.toString(Qt::ISODateWithMs).toStdString());
        // Both sides start from the same instant and give local time. The C locale keeps the month
        // names English whatever the system's language is.
        EXPECT_EQ(orvdb::timeStampOf(t.toMSecsSinceEpoch()),
                  QLocale::c().toString(t, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap")));
    }
}

}  // namespace
