// Start-up entry points of the migration.
#include "orv/migrationsequence.h"
#include "orv/orvversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/dbconnectionpool.h"
#include "database/dbstatement.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/fixedpaths.h"
#include "orv/globaldatabase.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/vmodetailsrow.h"

namespace {

const QString kCurrentVersion = QString::fromLatin1(kOrvVersion);
const QString kCurrentDatabase = QString::fromLatin1(FixedPaths::kDatabaseFile);
const QString kDatabaseFileName = QStringLiteral("orv.pdb");
const QString kKeyFile = QString::fromLatin1(FixedPaths::kKeyFile);
const QString kKeyFileName = QStringLiteral("orv_aes");
// The previous key waits here until the records are in; then it replaces the
// current key in one rename.
const QString kIncomingKeyFile = QString::fromLatin1(FixedPaths::kIncomingKeyFile);
using orvdetails::findLocalVmo;
using orvdetails::kDetailsClass;
using orvdetails::kLocalVmo;
using orvdetails::LookupStatus;
const QString kVersionMember = QStringLiteral("orvversionDB");
const QString kReadError = QStringLiteral("ERROR :: Error getting node information from the selected database.");

QString dotted(QString version)
{
    return version.replace(QLatin1Char('_'), QLatin1Char('.'));
}

// Whether the pool's database answers a read of the details table; why not otherwise.
bool detailsReadable(QString* reason)
{
    CPooledConnection conn(CPooledConnection::Discard);
    CStatementHandle stmt(conn, QStringLiteral("SELECT count(*) FROM %1").arg(kDetailsClass));
    // A count gives one row even for an empty table, so a failed step means that the table cannot
    // be read and not that it has no records.
    if (stmt && stmt->step())
        return true;
    *reason = stmt ? stmt->errorMessage() : QStringLiteral("the database cannot be opened");
    return false;
}

// The key is a secret whatever the modes of its source: 0600, set on the
// file itself and never through a link.
bool ownerOnly(const QString& file)
{
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a pipe
    // that bears the key's name. The checks below then work on the descriptor, so the file that is
    // tested is also the file that is changed.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // A file that is 0600 already needs no change. Another mode, say 0644 or 0400, is set to
    // exactly 0600, and the result is true only when that succeeds.
    const bool done = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      ((status.st_mode & 07777) == (S_IRUSR | S_IWUSR) || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0);
    ::close(fd);
    return done;
}

// A key that others may read at start-up is narrowed, not only one that
// arrives from a previous installation.
void narrowCurrentKey()
{
    struct stat status {};
    const QByteArray key = QFile::encodeName(kKeyFile);
    // A missing key returns here without a message. On Linux a link reports mode 0777, so it
    // passes this test, ownerOnly refuses to follow it, and the error is logged.
    if (::lstat(key.constData(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return;
    if (ownerOnly(kKeyFile))
        ORV_LOG_INFO(QStringLiteral("The key file %1 could be read by other users; it is 0600 now").arg(kKeyFile));
    else
        ORV_LOG_ERROR(
            QStringLiteral("The key file %1 could be read by other users and cannot be narrowed").arg(kKeyFile));
}

// Once migrateDatabase has opened the previous database, each of its paths comes through here
// before it returns, so that later users of the pool work on the current one.
void pointPoolAt(const QString& database)
{
    CDBConnectionPool::instance()->reset();
    CDBConnectionPool::instance()->init(database);
}

}  // namespace

// The result says whether the argument asked for a migration run, not whether the migration
// succeeded; a failure shows only in the log. The match is a substring without regard to case, so
// "--MigrateDB" counts too.
bool CMigrationSequence::runAtStartup(const QString& firstArgument)
{
    narrowCurrentKey();
    if (firstArgument.contains(QLatin1String("-migratedb"), Qt::CaseInsensitive)) {
        if (migrateFromPreviousInstall() == 1)
            ORV_LOG_ERROR(QStringLiteral("Error While migrating database"));
        return true;
    }
    if (migrateDatabase() == 1)
        ORV_LOG_ERROR(QStringLiteral("Error While migrating database"));
    return false;
}

// Returns 1 on failure and 0 otherwise, also when there is nothing to migrate. The previous
// records are read into memory first, then the pool changes to the current database and they are
// written. The source directories are renamed last, so a failure before that leaves them for the
// next start.
int CMigrationSequence::migrateDatabase()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_currentVersion = kCurrentVersion;
    // The base directory is the database path without the file name: data/orv.pdb leaves data/.
    m_baseDir = QDir(QString(kCurrentDatabase).remove(kDatabaseFileName));

    const QStringList found = findPreviousDatabase(m_baseDir, kDatabaseFileName);
    if (found.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No previous version of ORV DB detected to migrate"));
        return stampVersion();
    }

    QString name;
    if (!acceptSource(found, name))
        return 0;

    const QString previousDir = m_baseDir.absoluteFilePath(name);
    CDBConnectionPool::instance()->init(previousDir + QLatin1Char('/') + kDatabaseFileName);
    // A database that cannot be read is no database without records: it and
    // its key stay for the next start.
    QString reason;
    if (!detailsReadable(&reason)) {
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not read the database of %1 :: %2").arg(name, reason));
        pointPoolAt(kCurrentDatabase);
        return 1;
    }
    const LookupStatus previous = findLocalVmo().status;
    if (previous == LookupStatus::Failed) {
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not read the database of %1 :: %2")
                          .arg(name, QStringLiteral("the lookup of %1 failed").arg(kLocalVmo)));
        pointPoolAt(kCurrentDatabase);
        return 1;
    }
    // The table was readable and has no such row, so there is nothing to take over. The pool must
    // point at the current database first, because saveDefaultDetails looks up and writes through
    // whichever database the pool serves.
    if (previous == LookupStatus::Absent) {
        ORV_LOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
        pointPoolAt(kCurrentDatabase);
        saveDefaultDetails();
        moveAside(found, name);
        return 0;
    }
    if (!readClassRecords(m_previousRecords)) {
        ORV_LOG_ERROR(kReadError);
        pointPoolAt(kCurrentDatabase);
        return 1;
    }

    // The credentials cannot be decrypted without the previous key: without
    // it nothing is taken over, and the next start tries again.
    const QString previousKey = previousDir + QLatin1Char('/') + kKeyFileName;
    // A copy left by an interrupted run must not be taken for this run's key.
    QFile::remove(kIncomingKeyFile);
    if (!CGlobal::copyFileWithRetry(previousKey, kIncomingKeyFile, true) || !ownerOnly(kIncomingKeyFile)) {
        QFile::remove(kIncomingKeyFile);
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not copy the key file %1").arg(previousKey));
        pointPoolAt(kCurrentDatabase);
        return 1;
    }
    pointPoolAt(kCurrentDatabase);
    // The current key is still untouched here, so after a failed transfer only the waiting copy
    // has to go.
    if (!transferRecords()) {
        QFile::remove(kIncomingKeyFile);
        return 1;
    }
    // On POSIX std::rename replaces an existing target in one step, whereas QFile::rename refuses
    // one. If it fails, the source directory keeps its name and the next start finds it again.
    if (std::rename(QFile::encodeName(kIncomingKeyFile).constData(), QFile::encodeName(kKeyFile).constData()) != 0) {
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not copy the key file %1").arg(previousKey));
        QFile::remove(kIncomingKeyFile);
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("AES file copied successfully"));

    // The transferred record has a new id here: look it up in this database.
    const HSharedPtr details = findLocalVmo().record;
    // A failure here does not fail the migration, since records and key are in place. The row then
    // keeps the version it came with, and a later start without source directories can still raise
    // it in stampVersion.
    if (details && details->setString(kVersionMember, m_currentVersion) && details->update(true) != 0)
        ORV_LOG_INFO(QStringLiteral("Modified the ORV version successfully"));

    // A renamed directory such as 2_1_0_3_old no longer matches the four-number pattern of
    // findPreviousDatabase, so the next start does not migrate it again.
    moveAside(found, name);
    return 0;
}

int CMigrationSequence::migrateFromPreviousInstall()
{
    return migrateFromPreviousInstallIn(QCoreApplication::applicationDirPath() + QStringLiteral("/") +
                                        QStringLiteral("../"));
}

int CMigrationSequence::migrateFromPreviousInstallIn(const QString& baseDir)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_currentVersion = kCurrentVersion;
    m_baseDir = QDir(baseDir);
    const QString targetName = QString(m_currentVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString targetDir = m_baseDir.absoluteFilePath(targetName);

    QStringList found = findPreviousDatabase(m_baseDir, kDatabaseFileName);
    // The target holds a database once a run has begun: it is never a source.
    found.removeAll(targetName);
    if (found.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No previous version of ORV detected to migrate, migration is not needed."));
        return 0;
    }
    QString name;
    if (!acceptSource(found, name))
        return 0;

    CDBConnectionPool::instance()->init(m_baseDir.absoluteFilePath(name) + QLatin1Char('/') + kDatabaseFileName);
    if (!readClassRecords(m_previousRecords)) {
        ORV_LOG_ERROR(kReadError);
        return 1;
    }
    QString why;
    // SQLite creates a database file but not its folder, so the folder must be there before the
    // pool opens the database in it. Mode 0700 keeps other users out.
    if (!CGlobal::makeSafeFolder(targetDir, 0700, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The folder %1 for the migrated database cannot be used: %2").arg(targetDir, why));
        return 1;
    }
    pointPoolAt(targetDir + QLatin1Char('/') + kDatabaseFileName);
    // The target may be a new, empty database, and the inserts of transferRecords need its tables.
    CHIntent::createAllTables();
    if (!transferRecords())
        return 1;
    moveAside(found, name);
    return 0;
}

bool CMigrationSequence::acceptSource(const QStringList& found, QString& name)
{
    name = readVersionFile(found);
    const QString previousVersion = dotted(name);
    const QString currentVersion = dotted(m_currentVersion);
    if (!isNewerVersion(currentVersion, previousVersion)) {
        ORV_LOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(previousVersion, currentVersion));
        return false;
    }
    CGlobal::initDatabase();
    ORV_LOG_INFO(QStringLiteral("Migration will be done from %1 to %2").arg(previousVersion, currentVersion));
    return true;
}

int CMigrationSequence::stampVersion()
{
    CGlobal::initDatabase();
    CDBConnectionPool::instance()->init(kCurrentDatabase);
    const orvdetails::LocalVmoLookup found = findLocalVmo();
    // A row that cannot be read is no missing row: defaults added now would
    // be a second row, and the same again at every start.
    if (found.status == LookupStatus::Failed) {
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not read the database of %1 :: %2")
                          .arg(kCurrentDatabase, QStringLiteral("the lookup of %1 failed").arg(kLocalVmo)));
        return 1;
    }
    if (found.status == LookupStatus::Absent) {
        ORV_LOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
        saveDefaultDetails();
        return 0;
    }
    const HSharedPtr details = found.record;
    bool ok = false;
    QString stored = details->getString(kVersionMember, ok);
    if (stored.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("l_orvVersionFromDB is empty"));
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("l_orvVersionFromDB is %1").arg(stored));
    // Both texts need dots before the comparison: 2_1_0 has no dot to split at, its only field is
    // not a number, and it would count as 0.0.0.
    stored = dotted(stored);
    m_currentVersion = dotted(m_currentVersion);
    if (!isNewerVersion(m_currentVersion, stored)) {
        ORV_LOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(stored, m_currentVersion));
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("DB Migration allowed"));
    details->setString(kVersionMember, m_currentVersion);
    if (details->update(true) != 0)
        ORV_LOG_INFO(QStringLiteral("Modified the ORV version successfully"));
    return 0;
}

// Works on the database the pool points at, so callers switch to the current one first.
void CMigrationSequence::saveDefaultDetails()
{
    // Only when the current database surely has none: a second "localvmo"
    // record would never be found.
    if (findLocalVmo().status != LookupStatus::Absent)
        return;
    QScopedPointer<CHIntent> details(CHIntent::createInstance(kDetailsClass, false));
    if (details)
        details->save(-1, QString());
}
