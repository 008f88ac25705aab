#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "database/dbstatement.h"
#include "sqlitecli.h"
#include "testsupport.h"
#include "writelockholder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// What a step printed. The layer's problems belong on standard error (and
// in the log), never on standard output, where a command prints its results.
struct Printed {
    std::string out;
    std::string err;
};

Printed printedBy(const std::function<void()>& step)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    step();
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

class DbConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("t.pdb"));
    }

    QSharedPointer<CDBConnection> openConnection()
    {
        QSharedPointer<CDBConnection> conn(new CDBConnection(m_file));
        EXPECT_TRUE(conn->open());
        return conn;
    }

    static bool exec(CDBConnection* conn, const QString& sql)
    {
        CDBStatement* stmt = conn->prepare(sql);
        const bool ok = stmt && stmt->step();
        if (stmt)
            conn->releaseStatement(&stmt);
        return ok;
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 07777;
    }

    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(DbConnectionTest, NewFilesAreBornOwnerOnly)
{
    const mode_t old = ::umask(022);
    {
        CDBConnectionPool pool;
        pool.init(m_file);
        QSharedPointer<CDBConnection> conn = pool.acquire();
        ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (a INTEGER)")));
        ASSERT_TRUE(exec(conn.data(), QStringLiteral("INSERT INTO t VALUES (1)")));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            EXPECT_EQ(modeOf(m_file + QLatin1String(suffix)), mode_t(0600));
        }
        pool.release(conn, false);
    }
    // Opening leaves the process umask as it found it.
    EXPECT_EQ(::umask(old), mode_t(022));
}

TEST_F(DbConnectionTest, AnExistingWiderFileIsNarrowed)
{
    ASSERT_TRUE(orvtest::writeTextFile(m_file, QByteArray()));
    ASSERT_EQ(::chmod(QFile::encodeName(m_file).constData(), 0644), 0);
    QSharedPointer<CDBConnection> conn = openConnection();
    EXPECT_EQ(modeOf(m_file), mode_t(0600));
}

TEST_F(DbConnectionTest, FilesOfAWideDatabaseHeldOpenElsewhereAreNarrowed)
{
    // Another process made the database with wide modes and keeps its
    // -wal and -shm files open, so that they are not made afresh.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(orvtest::sqliteExec(m_file, QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER);")));
    orvtest::WriteLockHolder other;
    ASSERT_TRUE(other.hold(m_file, QStringLiteral("INSERT INTO t VALUES (1);")));
    ::umask(old);
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_EQ(modeOf(m_file + QLatin1String(suffix)), mode_t(0644)) << suffix;
    QSharedPointer<CDBConnection> conn = openConnection();
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(modeOf(m_file + QLatin1String(suffix)), mode_t(0600)) << suffix;
}

TEST_F(DbConnectionTest, InitTurnsOnTheWriteAheadLog)
{
    CDBConnectionPool pool;
    testing::internal::CaptureStdout();
    pool.init(m_file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(pool.isConfigured());
    EXPECT_EQ(orvtest::sqliteCli(m_file, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal\n"));
    // The configuring connection is closed, not pooled.
    EXPECT_EQ(pool.freeCount(), 0);
}

// Start-up names the same file more than once: the pooled connection stays
// open and is handed out again, while another file is configured anew.
TEST_F(DbConnectionTest, InitOfTheConfiguredFileKeepsItsConnection)
{
    CDBConnectionPool pool;
    pool.init(m_file);
    QSharedPointer<CDBConnection> conn = pool.acquire();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (a INTEGER)")));
    pool.release(conn, false);
    pool.init(m_file);
    EXPECT_TRUE(pool.isConfigured());
    EXPECT_EQ(pool.freeCount(), 1);
    EXPECT_EQ(pool.acquire(), conn);
    pool.release(conn, false);

    const QString other = m_dir.filePath(QStringLiteral("other.pdb"));
    pool.init(other);
    EXPECT_EQ(pool.path(), other);
    EXPECT_TRUE(pool.isConfigured());
    EXPECT_EQ(orvtest::sqliteCli(other, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal\n"));
}

TEST_F(DbConnectionTest, InitReportsAJournalThatStaysOutOfWal)
{
    CDBConnectionPool pool;
    const Printed printed = printedBy([&] { pool.init(QStringLiteral(":memory:")); });
    EXPECT_EQ(printed.err, "Failed to enable WAL journal mode\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_FALSE(pool.isConfigured());
}

TEST_F(DbConnectionTest, PoolWithoutPathHandsOutClosedConnections)
{
    CDBConnectionPool pool;
    QSharedPointer<CDBConnection> conn = pool.acquire();
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->isOpen());
    const Printed printed = printedBy([&] {
        EXPECT_EQ(conn->prepare(QStringLiteral("SELECT 1")), nullptr);
        CDBStatement* none = nullptr;
        EXPECT_FALSE(conn->releaseStatement(&none));
    });
    EXPECT_EQ(printed.err, "ERROR :: Database not yet initialized\n"
                           "ERROR :: Database not yet initialized\n");
    EXPECT_EQ(printed.out, "");
}

TEST_F(DbConnectionTest, PoolReusesFirstInFirstOut)
{
    CDBConnectionPool pool;
    pool.init(m_file);
    QSharedPointer<CDBConnection> a = pool.acquire();
    QSharedPointer<CDBConnection> b = pool.acquire();
    ASSERT_NE(a, b);
    pool.release(a, false);
    pool.release(b, false);
    EXPECT_EQ(pool.acquire(), a);
    EXPECT_EQ(pool.acquire(), b);

    QSharedPointer<CDBConnection> c = pool.acquire();
    pool.release(c, true);
    EXPECT_EQ(pool.freeCount(), 0);
    pool.reset();
    EXPECT_TRUE(pool.path().isEmpty());
    EXPECT_FALSE(pool.isConfigured());
}

TEST_F(DbConnectionTest, ReleaseToThePoolFinalisesForgottenStatements)
{
    CDBConnectionPool pool;
    pool.init(m_file);
    QSharedPointer<CDBConnection> conn = pool.acquire();
    ASSERT_TRUE(conn->prepare(QStringLiteral("SELECT 1")));
    CDBStatement* released = conn->prepare(QStringLiteral("SELECT 2"));
    ASSERT_TRUE(released->step());
    conn->releaseStatement(&released);
    EXPECT_EQ(released, nullptr);
    EXPECT_NE(sqlite3_next_stmt(conn->handle(), nullptr), nullptr);
    pool.release(conn, false);
    EXPECT_EQ(sqlite3_next_stmt(conn->handle(), nullptr), nullptr);
    EXPECT_TRUE(conn->isOpen());
}

TEST_F(DbConnectionTest, StatementsRefuseToRunTwiceOrAfterAFailure)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT)")));
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("INSERT INTO t VALUES (7, 'x'), (8, 'y')")));

    CDBStatement* bad = nullptr;
    Printed printed = printedBy([&] {
        bad = conn->prepare(QStringLiteral("SELEC nothing"));
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->lastResult(), SQLITE_ERROR);
        EXPECT_FALSE(bad->bindInt(1, 1));
        EXPECT_FALSE(bad->step());
    });
    EXPECT_EQ(printed.err, "Error while executing the statement  1 :: near \"SELEC\": syntax error\n");
    EXPECT_EQ(printed.out, "");
    ASSERT_TRUE(bad);
    conn->releaseStatement(&bad);

    CDBStatement* stmt = conn->prepare(QStringLiteral("SELECT a, b FROM t ORDER BY a"));
    bool ok = true;
    EXPECT_EQ(stmt->columnInt(0, &ok), 0);  // no row yet
    EXPECT_FALSE(ok);
    ASSERT_TRUE(stmt->step());
    EXPECT_EQ(stmt->columnCount(), 2);
    EXPECT_EQ(stmt->columnName(1), QStringLiteral("b"));
    EXPECT_EQ(stmt->columnType(0), SQLITE_INTEGER);
    EXPECT_EQ(stmt->columnInt64(0, &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(stmt->columnText(1, &ok), QStringLiteral("x"));
    EXPECT_EQ(stmt->columnDouble(2, &ok), 0.0);  // index equal to the count
    EXPECT_FALSE(ok);
    EXPECT_EQ(stmt->columnText(2, &ok), QString());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(stmt->columnName(2).isEmpty());

    printed = printedBy([&] { EXPECT_FALSE(stmt->step()); });
    EXPECT_EQ(printed.err, "Error while executing the statement  100 :: another row available\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_TRUE(stmt->nextRow());
    EXPECT_EQ(stmt->columnText(1, &ok), QStringLiteral("y"));
    printed = printedBy([&] {
        EXPECT_FALSE(stmt->nextRow());
        EXPECT_FALSE(stmt->nextRow());
    });
    EXPECT_EQ(printed.err + printed.out, "");
    EXPECT_EQ(stmt->columnCount(), 0);
    EXPECT_EQ(stmt->columnInt(0, &ok), 0);
    EXPECT_FALSE(ok);
    conn->releaseStatement(&stmt);
}

TEST_F(DbConnectionTest, NamedParametersAndBinds)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (i INTEGER, d DOUBLE, s TEXT, b BLOB)")));
    CDBStatement* ins = conn->prepare(QStringLiteral("INSERT INTO t VALUES (:i, :d, :s, :b)"));
    EXPECT_EQ(ins->parameterIndex(QStringLiteral(":s")), 3);
    EXPECT_EQ(ins->parameterIndex(QStringLiteral(":none")), 0);
    EXPECT_TRUE(ins->bindInt64(1, Q_INT64_C(9007199254740993)));
    EXPECT_TRUE(ins->bindDouble(2, 2.5));
    const QByteArray text = QStringLiteral("ä'; DROP TABLE t; --").toUtf8();
    EXPECT_TRUE(ins->bindText(3, text.constData(), text.size()));
    EXPECT_TRUE(ins->bindBlob(4, "\0\1", 2));
    EXPECT_TRUE(ins->step());
    conn->releaseStatement(&ins);
    EXPECT_EQ(orvtest::sqliteCli(m_file, QStringLiteral("SELECT i, d, s, hex(b) FROM t")),
              QStringLiteral("9007199254740993|2.5|ä'; DROP TABLE t; --|0001\n"));
}

TEST_F(DbConnectionTest, ReleasedStatementsRunAgainWithFreshBindings)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (a INTEGER)")));
    const QString sql = QStringLiteral("INSERT INTO t VALUES (?1)");
    int lastId = 0;
    for (int i = 1; i <= 3; ++i) {
        CDBStatement* stmt = conn->prepare(sql);
        EXPECT_GT(stmt->id(), lastId);  // ids are never reused
        lastId = stmt->id();
        if (i != 2) {
            EXPECT_TRUE(stmt->bindInt(1, i));
        }
        EXPECT_TRUE(stmt->step());
        conn->releaseStatement(&stmt);
    }
    EXPECT_EQ(orvtest::sqliteCli(m_file, QStringLiteral("SELECT quote(a) FROM t")), QStringLiteral("1\nNULL\n3\n"));
}

TEST_F(DbConnectionTest, StepWaitsForAnotherProcessToFinishWriting)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("PRAGMA journal_mode = WAL")));
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (who TEXT)")));

    orvtest::WriteLockHolder other;
    ASSERT_TRUE(other.hold(m_file, QStringLiteral("INSERT INTO t VALUES('other');")));
    other.commitOnFirstBusyPause();

    EXPECT_TRUE(exec(conn.data(), QStringLiteral("INSERT INTO t VALUES('mine')")));
    ASSERT_FALSE(other.pauses().isEmpty());
    for (int ms : other.pauses())
        EXPECT_TRUE(ms >= 0 && ms < 250) << ms;
    // Our row could only be written after the other writer had committed.
    EXPECT_EQ(orvtest::sqliteCli(m_file, QStringLiteral("SELECT who FROM t ORDER BY rowid")),
              QStringLiteral("other\nmine\n"));
}

TEST_F(DbConnectionTest, PrepareAndConfigurationWaitForAnotherProcessLock)
{
    // An exclusive lock on a database in its old journal mode keeps even the
    // schema from being read: prepare itself meets the lock.
    const struct {
        const char* what;
        std::function<bool(const QString&)> run;
    } cases[] = {
        {"a query",
         [](const QString& file) {
             CDBConnection conn(file);
             return conn.open() && exec(&conn, QStringLiteral("SELECT count(*) FROM t"));
         }},
        {"the pool's configuration",
         [](const QString& file) {
             CDBConnectionPool pool;
             pool.init(file);
             return pool.isConfigured();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(m_file);
        ASSERT_TRUE(orvtest::sqliteExec(m_file, QStringLiteral("CREATE TABLE t (a INTEGER)")));
        orvtest::WriteLockHolder other;
        ASSERT_TRUE(
            other.hold(m_file, QStringLiteral("INSERT INTO t VALUES (1);"), QStringLiteral("BEGIN EXCLUSIVE;")));
        other.commitOnFirstBusyPause();
        testing::internal::CaptureStdout();
        const bool ran = c.run(m_file);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ran) << printed;
        EXPECT_EQ(printed, "");
        EXPECT_FALSE(other.pauses().isEmpty());
    }
    EXPECT_EQ(orvtest::sqliteCli(m_file, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal\n"));
}

TEST_F(DbConnectionTest, AStaleSnapshotInsideATransactionFailsInsteadOfSpinning)
{
    QSharedPointer<CDBConnection> a = openConnection();
    QSharedPointer<CDBConnection> b = openConnection();
    ASSERT_TRUE(exec(a.data(), QStringLiteral("PRAGMA journal_mode = WAL")));
    ASSERT_TRUE(exec(a.data(), QStringLiteral("CREATE TABLE t (x INTEGER)")));
    ASSERT_TRUE(exec(a.data(), QStringLiteral("BEGIN")));
    ASSERT_TRUE(exec(a.data(), QStringLiteral("SELECT * FROM t")));
    ASSERT_TRUE(exec(b.data(), QStringLiteral("INSERT INTO t VALUES (1)")));
    const Printed printed =
        printedBy([&] { EXPECT_FALSE(exec(a.data(), QStringLiteral("INSERT INTO t VALUES (2)"))); });
    EXPECT_EQ(printed.err, "Error while executing the statement  5 :: database is locked\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_TRUE(exec(a.data(), QStringLiteral("ROLLBACK")));
}

TEST_F(DbConnectionTest, CloseAndBackup)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("CREATE TABLE t (a TEXT)")));
    ASSERT_TRUE(exec(conn.data(), QStringLiteral("INSERT INTO t VALUES ('kept')")));

    EXPECT_EQ(conn->backupTo(QString()), 1);
    const QString copy = m_dir.filePath(QStringLiteral("copy.pdb"));
    const mode_t old = ::umask(022);
    EXPECT_EQ(conn->backupTo(copy), SQLITE_OK);
    ::umask(old);
    EXPECT_EQ(orvtest::sqliteCli(copy, QStringLiteral("SELECT a FROM t")), QStringLiteral("kept\n"));
    EXPECT_EQ(modeOf(copy), mode_t(0600));

    EXPECT_TRUE(conn->prepare(QStringLiteral("SELECT 1")));  // closing finalises it
    EXPECT_TRUE(conn->close());
    EXPECT_FALSE(conn->isOpen());
    EXPECT_TRUE(conn->close());
    EXPECT_TRUE(conn->open());  // a closed connection may be opened again
    EXPECT_FALSE(conn->open());
    testing::internal::CaptureStdout();
    CDBConnection never;
    never.printDatabaseStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Database not yet initialized");
    // Nothing to copy from: an error code, and no file is left behind.
    const QString none = m_dir.filePath(QStringLiteral("none.pdb"));
    EXPECT_NE(never.backupTo(none), SQLITE_OK);
    EXPECT_FALSE(QFile::exists(none));
}

TEST_F(DbConnectionTest, StatisticsPrintTenCountersEach)
{
    QSharedPointer<CDBConnection> conn = openConnection();
    testing::internal::CaptureStdout();
    conn->printSqliteStatistics();
    conn->printDatabaseStatistics();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.startsWith(
        QStringLiteral("SQLlite usage statistics\n---------------------------\nMemory used :: pCurrent=")));
    EXPECT_TRUE(out.contains(QStringLiteral("Database usage statistics for file %1\n").arg(m_file)));
    EXPECT_TRUE(out.contains(QStringLiteral("\nCache write :: pCurrent=")));
    EXPECT_EQ(out.count(QStringLiteral(" :: pCurrent=")), 20);
}

}  // namespace
