// CMigrationSequence: at start-up, takes the stored controller details and
// the key file over from the database of an earlier installation (a version
// directory such as 2_5_4_0 holding "orv.pdb"), or raises the version that
// the current database records.
#pragma once

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class CMigrationSequence : public QObject
{
    Q_OBJECT

public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    // Names of the version directories in dir that hold dbFileName, in name order.
    QStringList findPreviousDatabase(QDir dir, QString dbFileName);
    // The version directory named by the version file, else the highest one.
    QString readVersionFile(QStringList dirs);
    // The element with the highest four-field version, or "".
    QString highestVersionDirectory(QStringList dirs);
    // True when version is newer than other by its first three fields.
    bool isNewerVersion(QString version, QString other);

private:
    QString m_currentVersion;
    QDir m_baseDir;
};
