/*
 * Owns one SQLite handle from open to close, together with the statements compiled on it.
 * m_openResult carries the state: -1 means no open since construction or the last successful
 * close, while a SQLite result, failures included, means there is something to close. prepare()
 * hands a statement out and files it under an id; releaseStatement() takes it back and can keep it
 * compiled for the next request with the same text. close() deletes handed-out and kept statements
 * before the handle, because SQLite refuses to close while one is alive.
 */
#include "database/dbconnection.h"

#include "database/dbreport.h"
#include "database/dbstatement.h"
#include "database/statementhandle.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Kept prepared per connection at most; more distinct texts are finalised.
const int kMaxSpareStatements = 64;

std::mutex& umaskLock()
{
    static std::mutex lock;
    return lock;
}

// The database holds the controller credentials: every file SQLite creates
// for it must be born readable by its owner only. SQLite gives the -wal and
// -shm files the permission bits of the database file.
class CRestrictiveUmask
{
public:
    // The umask belongs to the whole process, so the lock is held for the object's life. m_locker
    // is declared before m_old and is therefore taken before umask() changes anything; the
    // destructor body puts the old mask back before the lock goes. With 077 a file asked for as
    // 0644 is born 0600.
    CRestrictiveUmask() : m_locker(umaskLock()), m_old(::umask(077)) {}
    ~CRestrictiveUmask() { ::umask(m_old); }

private:
    std::lock_guard<std::mutex> m_locker;
    mode_t m_old;
};

}  // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString& path) : m_path(path) {}

CDBConnection::~CDBConnection()
{
    shrinkMemory();
    close();
}

void CDBConnection::setPath(const QString& path)
{
    // An open handle stays on the old file; the new path counts from the next open.
    m_path = path;
}

QString CDBConnection::path() const
{
    return m_path;
}

bool CDBConnection::open()
{
    // A second call without close() in between returns false and leaves the existing handle alone.
    if (m_path.isEmpty() || m_openResult != -1)
        return false;
    {
        CRestrictiveUmask restrictive;
        m_openResult = sqlite3_open_v2(m_path.toUtf8().constData(), &m_handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    }
    if (m_openResult != SQLITE_OK) {
        ORV_DB_ERROR(QStringLiteral("ERROR %1 :: %2")
                         .arg(QString::number(m_openResult), QString::fromUtf8(sqlite3_errmsg(m_handle))));
        return false;
    }
    // Files left by an earlier version may be wider open: narrow the database
    // before its -wal and -shm files are made from its bits, and those too
    // when another process holds them open already.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray file = QFile::encodeName(m_path + QLatin1String(suffix));
        struct stat st;
        // 0177 covers every permission bit but the owner's read and write: 0644 leaves 044 and is
        // narrowed to 0600, while 0600 leaves 0 and is not touched.
        if (::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0177) != 0)
            ::chmod(file.constData(), S_IRUSR | S_IWUSR);
    }
    return true;
}

bool CDBConnection::openReadOnly()
{
    if (m_path.isEmpty() || m_openResult != -1)
        return false;
    // Immutable: SQLite takes the file as it is and makes no file of its
    // own beside it, also for one in the write-ahead-log mode.
    const QByteArray uri =
        QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath()).toEncoded() + "?mode=ro&immutable=1";
    // toEncoded() escapes a ? or # in the file name, so the appended query is the only one in the
    // URI.
    m_openResult = sqlite3_open_v2(uri.constData(), &m_handle,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (m_openResult != SQLITE_OK) {
        ORV_DB_ERROR(QStringLiteral("ERROR %1 :: %2")
                         .arg(QString::number(m_openResult), QString::fromUtf8(sqlite3_errmsg(m_handle))));
        // The handle is made even when the open fails; close() lets it go.
        return false;
    }
    return true;
}

bool CDBConnection::isOpen() const
{
    return m_openResult != -1;
}

sqlite3* CDBConnection::handle() const
{
    return m_handle;
}

CDBStatement* CDBConnection::prepare(const QString& sql)
{
    if (!isOpen()) {
        ORV_DB_ERROR(QStringLiteral("ERROR :: Database not yet initialized"));
        return nullptr;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    CDBStatement* stmt = nullptr;
    auto spare = m_spare.find(sql);
    if (spare != m_spare.end()) {
        stmt = spare.value();
        // Taken out of the spares so that two holders never share one cursor; the fresh id files
        // it as handed out again.
        m_spare.erase(spare);
        stmt->m_id = ++m_lastStatementId;
        m_statements.insert(stmt->m_id, stmt);
        return stmt;
    }
    stmt = new CDBStatement(sql, this);
    stmt->m_id = ++m_lastStatementId;
    m_statements.insert(stmt->m_id, stmt);
    // A failed compile still returns the statement, with the reason in lastResult(); nullptr means
    // that the connection is not open.
    stmt->prepare();
    return stmt;
}

bool CDBConnection::releaseStatement(CDBStatement** stmt)
{
    if (!stmt || !*stmt || !isOpen()) {
        ORV_DB_ERROR(QStringLiteral("ERROR :: Database not yet initialized"));
        return false;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    CDBStatement* s = *stmt;
    // Only a statement filed here under its id is taken back; on false the caller's pointer stays
    // as it was.
    if (m_statements.value(s->m_id) != s)
        return false;
    m_statements.remove(s->m_id);
    // One that did not compile has no handle worth keeping. The limit counts all kept statements,
    // repeats of one text included: with 64 kept, the next one is deleted.
    if (s->m_handle && m_spare.size() < kMaxSpareStatements) {
        s->rewind();
        m_spare.insert(s->m_sqlText, s);
    } else {
        delete s;
    }
    *stmt = nullptr;
    return true;
}

// Handed-out statements are deleted as well, so pointers to them still held by callers are dead
// after this.
void CDBConnection::destroyStatements()
{
    qDeleteAll(m_statements);
    m_statements.clear();
    qDeleteAll(m_spare);
    m_spare.clear();
}

void CDBConnection::finalizeAll()
{
    if (isOpen())
        destroyStatements();
}

void CDBConnection::shrinkMemory()
{
    CStatementHandle stmt(this, QStringLiteral("PRAGMA shrink_memory"));
    if (stmt && !stmt->step())
        ORV_DB_WARN(QStringLiteral("Warning :: Failed to shrink memory"));
}

bool CDBConnection::close()
{
    if (m_openResult == -1)
        return true;
    destroyStatements();
    const int rc = sqlite3_close(m_handle);
    // Handle and open result are kept, so a later close() can try again.
    if (rc == SQLITE_BUSY) {
        ORV_DB_WARN(QStringLiteral("Warning :: Sqlite database at %1 is busy. Please try again.").arg(m_path));
        return false;
    }
    if (rc != SQLITE_OK) {
        ORV_DB_ERROR(
            QStringLiteral("ERROR %1 :: %2").arg(QString::number(rc), QString::fromUtf8(sqlite3_errmsg(m_handle))));
        return false;
    }
    m_handle = nullptr;
    m_openResult = -1;
    return true;
}

int CDBConnection::backupTo(const QString& file)
{
    if (file.isEmpty())
        return 1;
    // SQLite dereferences a null source handle.
    if (!m_handle)
        return SQLITE_MISUSE;
    sqlite3* dest = nullptr;
    int rc;
    {
        // The copy holds the same secrets as the database itself.
        CRestrictiveUmask restrictive;
        rc = sqlite3_open(file.toUtf8().constData(), &dest);
    }
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", m_handle, "main");
        if (backup) {
            // -1 copies all pages in one call. Its result is not read here: SQLite leaves an error
            // on the destination handle, where sqlite3_errcode() picks it up after the finish.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        rc = sqlite3_errcode(dest);
    }
    sqlite3_close(dest);
    return rc;
}

int CDBConnection::changes() const
{
    return m_handle ? sqlite3_changes(m_handle) : 0;
}

qint64 CDBConnection::lastInsertRowId() const
{
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

bool CDBConnection::inTransaction() const
{
    return m_handle && sqlite3_get_autocommit(m_handle) == 0;
}

QString CDBConnection::errorMessage() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_handle));
}

void CDBConnection::printSqliteStatistics()
{
    static const char* const labels[] = {"Memory used",      "Pagecache used", "Pagecache overflow", "Scratch used",
                                         "Scratch overflow", "Malloc size",    "Parser stack",       "Pagecache size",
                                         "Scratch size",     "Malloc count"};
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        // op is at once SQLite's counter number and the index into labels, so the order of labels
        // is fixed. The last 0 leaves the highest value standing.
        sqlite3_status(op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}

void CDBConnection::printDatabaseStatistics()
{
    if (!isOpen()) {
        std::printf("Database not yet initialized");
        return;
    }
    static const char* const labels[] = {
        "Lookaside used",      "Cache used",          "Schema overflow", "Statements used", "Lookaside hit",
        "Lookaside miss size", "Lookaside miss full", "Cache hit",       "Cache miss",      "Cache write"};
    std::printf("Database usage statistics for file %s\n", m_path.toUtf8().constData());
    std::printf("-----------------------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}
