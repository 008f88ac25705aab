// 10,000 records of ten members saved in one transaction (as the list of one
// parent record) and loaded back by id, beside the same rows written and read
// with plain prepared SQLite statements; goals: at most 2x each. Then one
// cycle's load of the stored controller details from a database that holds
// 10,000 stored records and from one that holds 1,000,000, in turn; goal: the
// larger at most 1.2x of the smaller. The ratios are printed at the end and
// reported for the run's table. Runs inside the sandbox (scripts/bench.sh).
#include "benchreport.h"
#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "database/dbsupport.h"
#include "orv/chintent.h"
#include "orv/hintentinheritor.h"
#include "orv/hintentregistrar.h"
#include "orv/vmodetailsrow.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <QVector>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times record saves and loads through the CHIntent classes against hand-written SQLite statements
// on the same tables, then times the look-up of stored controller details in a small and a large
// database. The record side and the history side share one connection pool, which holds a single
// database at a time, so each side points the pool at its own file before it works. The plain side
// has a connection of its own to the fixture's file. The benchmarks leave their times in a
// reporter and in g_history, and main turns these into ratios once all runs are over.
constexpr int kRecords = 10000;

// The record under test: four strings, three integers, two doubles and a bool make the ten
// members. The plain statements below name the same columns by hand, as member name plus type
// suffix (s1 is s1_h_STRING), so a member added or renamed here must be changed there too, or the
// two sides no longer do the same work.
class CBenchRow : public CHIntentInheritor
{
public:
    CBenchRow()
    {
        // The class name is also the name of the table that the plain statements write to and the
        // name the registrar below uses.
        setClassName(QStringLiteral("CBenchRow"));
        for (int i = 1; i <= 4; ++i)
            setString(QStringLiteral("s%1").arg(i), QString());
        for (int i = 1; i <= 3; ++i)
            setLongLong(QStringLiteral("i%1").arg(i), 0);
        setDouble(QStringLiteral("d1"), 0.0);
        setDouble(QStringLiteral("d2"), 0.0);
        setBool(QStringLiteral("b1"), false);
        enableActiveRecord();
    }
    CBenchRow(const CBenchRow& other) : CHIntentInheritor(other) {}
    CHIntent* clone() const override { return new CBenchRow(*this); }
    CHIntent* create() const override { return new CBenchRow(); }
};

// The parent record. Its rows are not stored inside it: each child is tied to it by a line in
// CBenchBatch_polymorphic, which is why the plain side writes and reads that table as well.
class CBenchBatch : public CHIntentInheritor
{
public:
    CBenchBatch()
    {
        setClassName(QStringLiteral("CBenchBatch"));
        setString(QStringLiteral("title"), QString());
        // The member name "rows" is also the child_name that the plain save writes into each link.
        setHIntentList(QStringLiteral("rows"), HIntentList(), false);
        enableActiveRecord();
    }
    CBenchBatch(const CBenchBatch& other) : CHIntentInheritor(other) {}
    CHIntent* clone() const override { return new CBenchBatch(*this); }
    CHIntent* create() const override { return new CBenchBatch(); }
};

// Both registrars are globals of this file, so they are built before main runs and thus before the
// fixture creates the tables and before BM_RecordLoad asks for an instance by class name.
CHIntentRegistrar g_rowRegistrar(QStringLiteral("CBenchRow"), HSharedPtr(new CBenchRow));
CHIntentRegistrar g_batchRegistrar(QStringLiteral("CBenchBatch"), HSharedPtr(new CBenchBatch));

// The reserved name is the compiler's own, of the implicit copy of the
// array members.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct PlainRow {
    QString s[4];
    qint64 i[3];
    double d[2];
    bool b;
};

// The values depend on n alone, so both sides store identical data. Row 7 gets "text 0 of row 7"
// to "text 3 of row 7", the integers 7000, 7001 and 7002, the doubles 3.5 and 2.33..., and true,
// as 7 is odd.
PlainRow plainRow(int n)
{
    PlainRow r;
    for (int k = 0; k < 4; ++k)
        r.s[k] = QStringLiteral("text %1 of row %2").arg(k).arg(n);
    for (int k = 0; k < 3; ++k)
        r.i[k] = qint64(n) * 1000 + k;
    r.d[0] = n * 0.5;
    r.d[1] = n / 3.0;
    r.b = n % 2;
    return r;
}

// Builds the whole tree in memory and saves nothing. The members count from 1 and the arrays from
// 0, hence the k + 1 in the names: p.s[0] goes to s1.
HSharedPtr makeBatch()
{
    HSharedPtr batch(new CBenchBatch);
    batch->setString(QStringLiteral("title"), QStringLiteral("batch"));
    HIntentList rows;
    rows.reserve(kRecords);
    for (int n = 0; n < kRecords; ++n) {
        const PlainRow p = plainRow(n);
        HSharedPtr row(new CBenchRow);
        for (int k = 0; k < 4; ++k)
            row->setString(QStringLiteral("s%1").arg(k + 1), p.s[k]);
        for (int k = 0; k < 3; ++k)
            row->setLongLong(QStringLiteral("i%1").arg(k + 1), p.i[k]);
        row->setDouble(QStringLiteral("d1"), p.d[0]);
        row->setDouble(QStringLiteral("d2"), p.d[1]);
        row->setBool(QStringLiteral("b1"), p.b);
        rows.append(row);
    }
    batch->setHIntentList(QStringLiteral("rows"), rows, false);
    return batch;
}

// The database shared by the four record benchmarks, with one saved batch that stays for the
// loads. The directory lives as long as the fixture; the destructor's body closes the plain
// connection before the members, and with them the directory, are destroyed.
struct Fixture {
    QTemporaryDir dir;
    QString file;
    sqlite3* plain = nullptr;  // a connection of its own for the plain statements
    int loadId = 0;

    Fixture()
    {
        file = dir.filePath(QStringLiteral("bench.pdb"));
        // The order matters: the plain connection is opened without SQLITE_OPEN_CREATE, so the
        // file must already exist, and the tables must be there before the batch is saved.
        CDBConnectionPool::instance()->init(file);
        CHIntent::createAllTables();
        sqlite3_open_v2(file.toUtf8().constData(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        HSharedPtr batch = makeBatch();
        // The -1 and the empty type mean a record without a parent; the plain save writes the same
        // two values into its attachable columns.
        loadId = batch->save(-1, QString());
    }
    ~Fixture() { sqlite3_close(plain); }

    void exec(const char* sql) { sqlite3_exec(plain, sql, nullptr, nullptr, nullptr); }

    // The pool back on this database after the history benchmark's.
    void use()
    {
        CDBConnectionPool::instance()->reset();
        CDBConnectionPool::instance()->init(file);
    }

    // Everything but the batch that the load benchmarks read.
    void clearWritten()
    {
        // Rows are matched by their parent's id, batches by their own id and links by parent_id.
        // If loadId is 1 and a save has just made batch 2, all rows and links of batch 2 go and
        // those of batch 1 stay. Each timed save therefore starts from tables of the same size.
        const QByteArray keep = QByteArray::number(loadId);
        exec(("DELETE FROM CBenchRow WHERE attachable_id_h_LONGLONG != " + keep).constData());
        exec(("DELETE FROM CBenchBatch WHERE h_id_h_LONGLONG != " + keep).constData());
        exec(("DELETE FROM CBenchBatch_polymorphic WHERE parent_id != " + keep).constData());
    }
};

Fixture& fixture()
{
    // Built on the first call. Main makes that call before any benchmark runs, so the set-up is in
    // nobody's time.
    static Fixture f;
    return f;
}

void BM_RecordSave(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Building the batch, freeing its 10,000 rows and clearing the tables stay outside the
        // clock; just save() is measured.
        state.PauseTiming();
        HSharedPtr batch = makeBatch();
        state.ResumeTiming();
        const int id = batch->save(-1, QString());
        if (id <= 0)
            state.SkipWithError("save failed");
        state.PauseTiming();
        // Released here by hand: left to the end of the loop's body, the destructors would run
        // after the clock has resumed.
        batch.reset();
        f.clearWritten();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_RecordSave)->Unit(benchmark::kMillisecond);

void bindText(sqlite3_stmt* stmt, int index, const QString& text)
{
    // The bytes are gone when this function returns, so SQLite must take its own copy, which
    // SQLITE_TRANSIENT asks for. The length is passed in bytes, not characters.
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// The same tables are filled in the same shape as by the record save: one parent, then for each
// row an insert and a link, all in one transaction. The rows are built before the loop, as the
// record side builds its batch off the clock.
void BM_PlainSave(benchmark::State& state)
{
    Fixture& f = fixture();
    QVector<PlainRow> rows;
    for (int n = 0; n < kRecords; ++n)
        rows.append(plainRow(n));
    for (auto _ : state) {
        // Takes the write lock at once rather than at the first insert. The COMMIT below is inside
        // the timed part, so the cost of writing the transaction out counts.
        f.exec("BEGIN IMMEDIATE");
        sqlite3_stmt* parent = nullptr;
        sqlite3_prepare_v2(
            f.plain,
            "INSERT INTO CBenchBatch (title_h_STRING, rows_h_HINTENTLIST, attachable_id_h_LONGLONG, "
            "attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING) VALUES (?1, ?2, -1, '', ?3, ?3)",
            -1, &parent, nullptr);
        const QString stamp = orvdb::timeStamp();
        bindText(parent, 1, QStringLiteral("batch"));
        bindText(parent, 2, QStringLiteral("CBenchRow"));
        bindText(parent, 3, stamp);
        sqlite3_step(parent);
        sqlite3_finalize(parent);
        // Must be read before the first row goes in, as every insert on this connection replaces
        // the last row id.
        const qint64 parentId = sqlite3_last_insert_rowid(f.plain);
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(
            f.plain,
            "INSERT INTO CBenchRow (s1_h_STRING, s2_h_STRING, s3_h_STRING, s4_h_STRING, i1_h_LONGLONG, "
            "i2_h_LONGLONG, i3_h_LONGLONG, d1_h_DOUBLE, d2_h_DOUBLE, b1_h_BOOL, attachable_id_h_LONGLONG, "
            "attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            -1, &row, nullptr);
        sqlite3_stmt* link = nullptr;
        sqlite3_prepare_v2(
            f.plain,
            "INSERT INTO CBenchBatch_polymorphic (parent_id,child_id,child_type,child_name) VALUES (?1, ?2, ?3, ?4)",
            -1, &link, nullptr);
        for (const PlainRow& r : rows) {
            const QString& rowStamp = stamp;
            for (int k = 0; k < 4; ++k)
                bindText(row, k + 1, r.s[k]);
            // Parameters count from 1, so the integers take 5 to 7, after the four strings and
            // before the doubles at 8 and 9.
            for (int k = 0; k < 3; ++k)
                sqlite3_bind_int64(row, k + 5, r.i[k]);
            sqlite3_bind_double(row, 8, r.d[0]);
            sqlite3_bind_double(row, 9, r.d[1]);
            // Bools are stored as the words TRUE and FALSE, and the plain load compares with the
            // same word. A literal outlives the statement, so no copy is needed.
            sqlite3_bind_text(row, 10, r.b ? "TRUE" : "FALSE", -1, SQLITE_STATIC);
            sqlite3_bind_int64(row, 11, parentId);
            sqlite3_bind_text(row, 12, "CBenchBatch", -1, SQLITE_STATIC);
            bindText(row, 13, rowStamp);
            bindText(row, 14, rowStamp);
            sqlite3_step(row);
            // A statement that has been stepped must be reset before new values can be bound to it
            // for the next row.
            sqlite3_reset(row);
            sqlite3_bind_int64(link, 1, parentId);
            // The row's id is picked up between the two inserts: after the row's step and before
            // the link's own step, which would replace it.
            sqlite3_bind_int64(link, 2, sqlite3_last_insert_rowid(f.plain));
            sqlite3_bind_text(link, 3, "CBenchRow", -1, SQLITE_STATIC);
            sqlite3_bind_text(link, 4, "rows", -1, SQLITE_STATIC);
            sqlite3_step(link);
            sqlite3_reset(link);
        }
        sqlite3_finalize(row);
        sqlite3_finalize(link);
        f.exec("COMMIT");
        state.PauseTiming();
        f.clearWritten();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_PlainSave)->Unit(benchmark::kMillisecond);

// An empty instance is made by class name and given the id; update() then fills it from the
// database. The load counts as good when the id comes back and the list holds all 10,000 rows, so
// a partly loaded batch is not timed as a success.
void BM_RecordLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        HSharedPtr batch(CHIntent::createInstance(QStringLiteral("CBenchBatch"), false));
        batch->setLongLong(QStringLiteral("h_id"), f.loadId);
        if (batch->update(false) != f.loadId || batch->listSize(QStringLiteral("rows")) != kRecords)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(batch);
        state.PauseTiming();
        // Freeing the loaded rows is kept off the clock.
        batch.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_RecordLoad)->Unit(benchmark::kMillisecond);

// Copies the text, since SQLite's pointer holds just until the statement moves on or is reset. A
// NULL column has no pointer and a length of 0 and gives a null string.
QString columnString(sqlite3_stmt* stmt, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             sqlite3_column_bytes(stmt, i));
}

// Loads the batch in three steps: the parent, then the ids of its children from the link table,
// then each row by its id with one reused statement. A single join would be quicker but would not
// be the same work as loading records one by one.
void BM_PlainLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QVector<PlainRow> rows;
        sqlite3_stmt* parent = nullptr;
        sqlite3_prepare_v2(f.plain, "SELECT * FROM CBenchBatch WHERE h_id_h_LONGLONG = ?1", -1, &parent, nullptr);
        sqlite3_bind_int64(parent, 1, f.loadId);
        // Every column of the parent is turned into a string to pay for reading it; title ends up
        // with the last column's text and is not used further.
        QString title;
        if (sqlite3_step(parent) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(parent); ++c)
                title = columnString(parent, c);
        sqlite3_finalize(parent);
        sqlite3_stmt* links = nullptr;
        sqlite3_prepare_v2(
            f.plain,
            "SELECT child_id, child_type, child_name FROM CBenchBatch_polymorphic WHERE parent_id = ?1 ORDER BY h_id",
            -1, &links, nullptr);
        sqlite3_bind_int64(links, 1, f.loadId);
        QVector<qint64> ids;
        while (sqlite3_step(links) == SQLITE_ROW) {
            ids.append(sqlite3_column_int64(links, 0));
            benchmark::DoNotOptimize(columnString(links, 1));
        }
        sqlite3_finalize(links);
        // The columns are named rather than taken with *, because the code below reads them by
        // fixed position: strings at 0 to 3, integers at 4 to 6, doubles at 7 and 8, the bool at
        // 9. Positions count from 0 here, unlike the parameters of a bind.
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(
            f.plain,
            "SELECT s1_h_STRING, s2_h_STRING, s3_h_STRING, s4_h_STRING, i1_h_LONGLONG, i2_h_LONGLONG, "
            "i3_h_LONGLONG, d1_h_DOUBLE, d2_h_DOUBLE, b1_h_BOOL, h_id_h_LONGLONG, attachable_id_h_LONGLONG, "
            "attachable_type_h_STRING, created_at_h_STRING, update_at_h_STRING FROM CBenchRow WHERE h_id_h_LONGLONG = "
            "?1",
            -1, &row, nullptr);
        rows.reserve(ids.size());
        for (qint64 id : ids) {
            sqlite3_bind_int64(row, 1, id);
            if (sqlite3_step(row) == SQLITE_ROW) {
                PlainRow r;
                for (int k = 0; k < 4; ++k)
                    r.s[k] = columnString(row, k);
                for (int k = 0; k < 3; ++k)
                    r.i[k] = sqlite3_column_int64(row, 4 + k);
                r.d[0] = sqlite3_column_double(row, 7);
                r.d[1] = sqlite3_column_double(row, 8);
                r.b = columnString(row, 9) == QLatin1String("TRUE");
                // The type and the two time stamps are read and dropped, so that their conversion
                // is part of the measured work.
                benchmark::DoNotOptimize(columnString(row, 12));
                benchmark::DoNotOptimize(columnString(row, 13));
                benchmark::DoNotOptimize(columnString(row, 14));
                rows.append(r);
            }
            sqlite3_reset(row);
        }
        sqlite3_finalize(row);
        // Ids without a matching row are skipped above, so a gap shows up here as a short list.
        if (rows.size() != kRecords)
            state.SkipWithError("plain load failed");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond);

// A database of `stored` records of the controller-details class (earlier
// rows, as other controllers' and cleared stores leave them) with the
// program's own row written last, the worst place for its look-up. The rows
// go in with one prepared statement in one transaction.
class HistoryDatabase
{
public:
    explicit HistoryDatabase(int stored) : m_file(m_dir.filePath(QStringLiteral("history.pdb")))
    {
        // Creates the file and its tables through the pool, which the connection below needs, as
        // it does not create a file. The result is ignored: the program's own row is not stored
        // yet.
        use();
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO CORVVmoDetails (vmoname_h_STRING, passphrase_h_STRING, username_h_STRING, "
                           "password_h_STRING, certificatepath_h_STRING, privatekeypath_h_STRING, "
                           "privatekeypassword_h_STRING, providertype_h_LONGLONG, orvversionDB_h_STRING, "
                           "attachable_id_h_LONGLONG, attachable_type_h_STRING, created_at_h_STRING, "
                           "update_at_h_STRING) VALUES (?1, 'c2VjcmV0IHBhc3NwaHJhc2U=', 'administrator', "
                           "'ZW5jcnlwdGVkIHBhc3N3b3Jk', '', '', '', 1, '3.1.0', -1, '', ?2, ?2)",
                           -1, &row, nullptr);
        const QByteArray stamp = orvdb::timeStamp().toUtf8();
        for (int n = 0; n < stored; ++n) {
            const std::string name = "controller-" + std::to_string(n);
            // The name is rebuilt for each row and has to be copied; the stamp lives until the
            // statement is finalized and need not be.
            sqlite3_bind_text(row, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 2, stamp.constData(), stamp.size(), SQLITE_STATIC);
            sqlite3_step(row);
            sqlite3_reset(row);
        }
        // An open statement would make sqlite3_close refuse to close the connection.
        sqlite3_finalize(row);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QHash<QString, QString> texts;
        texts.insert(QStringLiteral("username"), QStringLiteral("administrator"));
        // The own row goes in through the pool after the commit has released the write lock. The
        // count then proves the bulk insert, whose steps are not checked one by one: the small
        // database must hold 10,001 records and the large one 1,000,001.
        m_ready =
            orvdetails::storeLocalVmo(texts, 1) && CHIntent::countRecords(orvdetails::kDetailsClass) == stored + 1;
    }

    bool ready() const { return m_ready; }

    // The pool on this database, with a connection opened and warm.
    bool use()
    {
        CDBConnectionPool::instance()->reset();
        CDBConnectionPool::instance()->init(m_file);
        // As the program's start makes the database ready.
        CHIntent::createAllTables();
        orvdetails::indexLookup();
        // This first load opens the connection and warms it, and also tells the caller whether the
        // stored details can be found.
        return cycleLoad();
    }

    // What a cycle reads from the database: the stored controller details.
    static bool cycleLoad() { return orvdetails::findLocalVmo().status == orvdetails::LookupStatus::Found; }

private:
    // Declared before m_file, whose initial value is a path inside this directory.
    QTemporaryDir m_dir;
    QString m_file;
    bool m_ready = false;
};

constexpr int kSmallHistory = 10000;
constexpr int kLargeHistory = 1000000;
// With the 10 iterations set below, each run averages 100 loads on each database.
constexpr int kLoadsPerTurn = 10;
std::unique_ptr<HistoryDatabase> g_small;
std::unique_ptr<HistoryDatabase> g_large;
BestRatios<int> g_history;

// Seconds of kLoadsPerTurn cycle loads on the database; negative on a failure.
double timedLoads(HistoryDatabase& db)
{
    // Switching the pool and the first, cold load happen before the clock starts. The switch is
    // also what makes cycleLoad(), which is static and reads whatever the pool holds, read this
    // database.
    if (!db.use())
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kLoadsPerTurn; ++i)
        if (!HistoryDatabase::cycleLoad())
            return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration measures both databases one after the other, so a slow spell of the machine tends
// to touch both sides of the ratio.
void BM_CycleLoadByHistory(benchmark::State& state)
{
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        // timedLoads() keeps its own time, so the framework's clock is stopped and the time it
        // shows for this benchmark means nothing; the counters carry the result.
        state.PauseTiming();
        const double a = timedLoads(*g_small);
        const double b = timedLoads(*g_large);
        state.ResumeTiming();
        if (a < 0 || b < 0)
            return state.SkipWithError("a cycle's load found no stored details");
        small += a;
        large += b;
    }
    const double loads = double(state.iterations()) * kLoadsPerTurn;
    // Seconds to microseconds per load: 0.005 s over 100 loads is 50 us.
    state.counters["small_us"] = small / loads * 1e6;
    state.counters["large_us"] = large / loads * 1e6;
    state.counters["ratio"] = large / small;
    // The goal is an upper bound: the lowest ratio of the measured runs is
    // the one least disturbed by the machine's other load.
    g_history.record(0, state.iterations(), small / large, large / loads * 1e6);
}
// The iterations are fixed because the framework's clock sees almost no time here; left to choose,
// it would keep raising the count to reach its minimum time.
BENCHMARK(BM_CycleLoadByHistory)->Iterations(10)->Unit(benchmark::kMillisecond);

// The verdict uses the exact ratio, not the printed one: 2.004 against a goal of 2.0 shows as
// 2.00x and still misses.
void reportRatio(const char* what, const char* baseline, double ratio, double goal)
{
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2fx", ratio);
    char bound[32];
    std::snprintf(bound, sizeof bound, "<= %.1fx", goal);
    reportBenchResult(what, baseline, figure, bound, ratio <= goal);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);
    fixture();
    g_small = std::make_unique<HistoryDatabase>(kSmallHistory);
    g_large = std::make_unique<HistoryDatabase>(kLargeHistory);
    if (!g_small->ready() || !g_large->ready()) {
        std::fprintf(stderr, "cannot build the databases of stored records\n");
        return 1;
    }
    // Building the two history databases left the pool on the large one. The record benchmarks are
    // registered before the history benchmark and by default run first, so one switch back is
    // enough; a record benchmark placed after it would need its own call of use().
    fixture().use();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double recordSave = reporter.times["BM_RecordSave"];
    const double plainSave = reporter.times["BM_PlainSave"];
    const double recordLoad = reporter.times["BM_RecordLoad"];
    const double plainLoad = reporter.times["BM_PlainLoad"];
    // Both times must be above zero, so a run filtered to one side neither divides by zero nor
    // reports a ratio.
    if (recordSave > 0 && plainSave > 0) {
        std::printf("save of %d records: record/plain ratio %.2f; goal <= 2\n", kRecords, recordSave / plainSave);
        reportRatio("save of 10,000 records", "prepared SQLite", recordSave / plainSave, 2.0);
    }
    if (recordLoad > 0 && plainLoad > 0) {
        std::printf("load of %d records: record/plain ratio %.2f; goal <= 2\n", kRecords, recordLoad / plainLoad);
        reportRatio("load of 10,000 records", "prepared SQLite", recordLoad / plainLoad, 2.0);
    }
    // The stored ratio is small over large, the reverse of the counter's, so that higher is
    // better; it is turned back for the report. With 50 us and 55 us per load the entry holds
    // 0.91, and 1 / 0.91 gives the 1.10 that is held against 1.2.
    const auto& history = g_history.entries[0];
    if (history.ratio > 0) {
        std::printf("a cycle's load with %d stored records: %.1f us, ratio to %d stored records %.2f; goal <= 1.2\n",
                    kLargeHistory, history.rate, kSmallHistory, 1 / history.ratio);
        reportRatio("a cycle's load, 1,000,000 stored records", "10,000 stored records", 1 / history.ratio, 1.2);
    }
    g_small.reset();
    g_large.reset();
    benchmark::Shutdown();
    return 0;
}
