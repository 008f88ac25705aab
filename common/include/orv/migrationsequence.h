// CMigrationSequence: at start-up, takes the stored controller details and
// the key file over from the database of an earlier installation (a version
// directory such as 2_5_4_0 holding "orv.pdb"), or raises the version that
// the current database records.
#pragma once

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "orv/chintent.h"

class CDBConnection;
class CDBStatement;

class CMigrationSequence : public QObject
{
public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    // The start-up step of main: "-migratedb" in the first argument (any
    // letter case) runs migrateFromPreviousInstall, anything else
    // migrateDatabase; a failure is logged. True when the process must end
    // now, with exit status 1 whatever the result ("-migratedb").
    bool runAtStartup(const QString& firstArgument);

    // 0, or 1 when the migration failed; the previous installation's data
    // then stays where it is and the next start tries again.
    int migrateDatabase();
    int migrateFromPreviousInstall();
    // migrateFromPreviousInstall with the directory that holds the version
    // directories (the installation root).
    int migrateFromPreviousInstallIn(const QString& baseDir);

    // Names of the version directories in dir that hold dbFileName, in name order.
    QStringList findPreviousDatabase(QDir dir, QString dbFileName);
    // The version directory named by the version file, else the highest one.
    QString readVersionFile(QStringList dirs);
    // The element with the highest four-field version, or "" for an empty list.
    QString highestVersionDirectory(QStringList dirs);
    // True when version is newer than other by its first three fields.
    bool isNewerVersion(QString version, QString other);

    // --- Transfer of records between databases (migrationtransfer.cpp) ---
    // With the pool on the previous database: reads its records for transferRecords.
    bool readPreviousRecords() { return readClassRecords(m_previousRecords); }
    bool readClassRecords(QList<HSharedPtr>& records);
    HSharedPtr readTableColumns(const QString& table, QSharedPointer<CDBConnection> conn);
    // Every row of the table; false when one of them cannot be read.
    bool readTable(const QString& className, HSharedPtr templ, QSharedPointer<CDBConnection> conn,
                   QList<HSharedPtr>& records);
    IntList readIds(const QString& table, QSharedPointer<CDBConnection> conn);
    bool readRow(const QString& table, HSharedPtr record, QSharedPointer<CDBConnection> conn, int id);
    bool readChildren(const QString& table, HSharedPtr record, QSharedPointer<CDBConnection> conn);
    HSharedPtr mergeRecord(HSharedPtr record, QSharedPointer<CDBConnection> conn);
    // With the pool on the target: writes every record read, in one
    // transaction; a record with the "vmoname" of a target record replaces it.
    bool transferRecords();
    int insertRecord(HSharedPtr record, QSharedPointer<CDBConnection> conn, int attachableId,
                     const QString& attachableType);
    bool insertChildLink(QSharedPointer<CDBConnection> conn, HSharedPtr child, const QString& parentClass, int parentId,
                         const QString& memberName);
    bool bindValues(const QString& memberName, int index, CDBStatement* stmt, HSharedPtr record);
    QString columnName(HSharedPtr record, const QString& memberName);
    bool beginOrCommit(QSharedPointer<CDBConnection> conn, bool begin);
    bool rollback(QSharedPointer<CDBConnection> conn);

    QList<HSharedPtr> previousRecords() const { return m_previousRecords; }

private:
    int stampVersion();
    void saveDefaultDetails();
    void moveAside(const QStringList& found, const QString& chosen);
    // Chooses the directory of found to migrate from, into name; when its
    // version is older than this one, readies the database layer, else false.
    bool acceptSource(const QStringList& found, QString& name);
    bool removeRowsReplacedBy(QSharedPointer<CDBConnection> conn, HSharedPtr record,
                              QHash<QString, QMultiHash<QString, qlonglong>>& targetIds);

    QString m_currentVersion;
    QDir m_baseDir;
    QList<HSharedPtr> m_previousRecords;
    QHash<QString, HSharedPtr> m_templates;
    int m_hSharedPtrType;
    int m_hIntentListType;
    int m_intListType;
    int m_doubleListType;
    int m_boolListType;
};
