// Tests of stored records: the test record classes and the controller-details
// row registered (recordclasses.h) and the program's database set up afresh in
// the sandbox before each test.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>

namespace orvtest {

class RecordDatabaseTest : public testing::Test
{
protected:
    static const QString kDb;  // the program's database file

    static void SetUpTestSuite();
    void SetUp() override;

    // Rows of the database as the sqlite3 tool sees them ("|" between columns).
    static QStringList rows(const QString& sql);
    // The record's "h_id"; 0 for no record.
    static qlonglong idOf(const HSharedPtr& record);

    std::string m_startOutput;  // what the database set-up printed
};

}  // namespace orvtest
