// The finders' SQL built from any condition, run on a database of its own:
// whatever the condition, the statement only reads, so the stored rows and
// tables stay as they were.
#include "database/dbconnectionpool.h"
#include "fuzzinput.h"
#include "orv/chintent.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Fills a temporary database with two records once at start, then passes each input as the
// condition to both finders. The database is shared by the whole run, so the row count and the
// table list are compared with their starting state after each input.
const QString kClass = QStringLiteral("CORVVmoDetails");
QTemporaryDir* g_dir = nullptr;

void saveDetails(const QString& name, const QString& user)
{
    CHIntent* made = CHIntent::createInstance(kClass, false);
    if (!made)
        orvfuzz::fail("stored class missing", kClass);
    HSharedPtr r(made);
    r->setString(QStringLiteral("vmoname"), name);
    r->setString(QStringLiteral("username"), user);
    r->setLongLong(QStringLiteral("providertype"), 1);
    if (r->save(-1, QString()) <= 0)
        orvfuzz::fail("seed record not saved", name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/orvfuzz-XXXXXX"));
    if (!g_dir->isValid())
        std::abort();
    // The pool needs its file before the tables are created, and the tables must exist before the
    // records are saved.
    CDBConnectionPool::instance()->init(g_dir->filePath(QStringLiteral("orv.pdb")));
    CHIntent::createAllTables();
    saveDetails(QStringLiteral("localvmo"), QStringLiteral("admin"));
    saveDetails(QStringLiteral("it's"), QStringLiteral("o\"ther"));
    std::atexit([] { delete g_dir; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    // Taken at the first input, after the tables are created and before any finder has run.
    static const QStringList tables = CHIntent::listTables();
    const QString condition = orvfuzz::text(data, size);
    bool ok = false;
    // The results and ok are ignored, as a condition may match nothing or be refused.
    CHIntent::findAllByCondition(kClass, &ok, condition, 0, 10, QStringLiteral("h_id"), true);
    CHIntent::findFirstByCondition(kClass, &ok, condition);
    // Two is the number of saveDetails calls at start; another seed record must raise it.
    if (CHIntent::countRecords(kClass) != 2)
        orvfuzz::fail("a find changed the stored rows", condition);
    if (CHIntent::listTables() != tables)
        orvfuzz::fail("a find changed the tables", condition);
    return 0;
}
