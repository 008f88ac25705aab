#include "orv/migrationsequence.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/processstate.h"

namespace {

const QString kVersionFileName = QStringLiteral("orvversion.txt");

// Fields of a version text; missing or non-numeric fields count as 0.
QList<int> versionFields(const QString& text, QChar separator, int count)
{
    const QStringList parts = text.split(separator);
    QList<int> fields;
    for (int i = 0; i < count; ++i)
        fields.append(i < parts.size() ? parts.at(i).toInt() : 0);
    return fields;
}

}  // namespace

CMigrationSequence::CMigrationSequence()
{
    CHIntent::registerMetaTypes();
    m_hSharedPtrType = g_hSharedPtrMetaTypeId;
    m_hIntentListType = g_hIntentListMetaTypeId;
    m_intListType = g_intListMetaTypeId;
    m_doubleListType = g_doubleListMetaTypeId;
    m_boolListType = g_boolListMetaTypeId;
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::moveAside(const QStringList& found, const QString& chosen)
{
    // The chosen directory goes last, and only when the others are gone: a
    // start that finds any of them again must find the chosen one too, or it
    // would migrate an older database over the newer records.
    bool othersMoved = true;
    for (const QString& name : found) {
        if (name != chosen && QDir(m_baseDir.filePath(name)).exists())
            othersMoved = m_baseDir.rename(name, name + QStringLiteral("_old")) && othersMoved;
    }
    if (othersMoved && QDir(m_baseDir.filePath(chosen)).exists())
        m_baseDir.rename(chosen, chosen + QStringLiteral("_old"));
}

QStringList CMigrationSequence::findPreviousDatabase(QDir dir, QString dbFileName)
{
    static const QRegularExpression versionName(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+")));
    QStringList found;
    const QStringList entries = dir.entryList(QDir::AllDirs, QDir::Name);
    for (const QString& entry : entries) {
        if (!versionName.match(entry).hasMatch())
            continue;
        if (!QFileInfo(dir.filePath(entry + QLatin1Char('/') + dbFileName)).isFile())
            continue;
        ORV_LOG_INFO(QStringLiteral("Found a DB file in %1 directory.").arg(entry));
        found.append(entry);
    }
    return found;
}

QString CMigrationSequence::readVersionFile(QStringList dirs)
{
    QString text;
    CGlobal::readFileText(text, orvState().g_logDir.filePath(kVersionFileName));
    // An installer writes the file with a line end; the version is the text without it.
    text = text.trimmed();
    if (!text.isEmpty()) {
        text.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (dirs.contains(text))
            return text;
    }
    return highestVersionDirectory(dirs);
}

QString CMigrationSequence::highestVersionDirectory(QStringList dirs)
{
    QList<int> best{0, 0, 0, 0};
    QString result;
    int position = 0;
    for (const QString& element : dirs) {
        ++position;
        const QString name = element.section(QLatin1Char('/'), -1);
        ORV_LOG_INFO(QStringLiteral("%1. Version %2 exists.").arg(position).arg(name));
        const QList<int> fields = versionFields(name, QLatin1Char('_'), 4);
        // The first element counts even at 0_0_0_0, so a non-empty list never yields "".
        if (result.isEmpty() || fields > best) {
            best = fields;
            result = element;
        }
    }
    return result;
}

bool CMigrationSequence::isNewerVersion(QString version, QString other)
{
    return versionFields(version, QLatin1Char('.'), 3) > versionFields(other, QLatin1Char('.'), 3);
}
