/*
 * Registers the test record classes once per suite, then runs the program's database set-up before
 * each test and keeps what it prints; rows() reads the same file through the sqlite3 tool.
 */
#include "recorddatabasetest.h"

#include "database/dbsupport.h"
#include "orv/globaldatabase.h"
#include "recordclasses.h"
#include "sqlitecli.h"
#include "testsupport.h"

namespace orvtest {

const QString RecordDatabaseTest::kDb = QStringLiteral("/opt/orv/vital/orv.pdb");

void RecordDatabaseTest::SetUpTestSuite()
{
    // The registrars are function-local statics, so another suite in the same process registers
    // nothing twice.
    registerTestRecordClasses();
    registerTestVmoDetailsClass();
}

void RecordDatabaseTest::SetUp()
{
    ORV_REQUIRE_SANDBOX();
    testing::internal::CaptureStdout();
    const int started = CGlobal::initDatabase();
    m_startOutput = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 0);
}

QStringList RecordDatabaseTest::rows(const QString& sql)
{
    return sqliteRows(kDb, sql);
}

qlonglong RecordDatabaseTest::idOf(const HSharedPtr& record)
{
    bool ok = false;
    return record ? record->getLongLong(orvdb::kHId, ok) : 0;
}

}  // namespace orvtest
