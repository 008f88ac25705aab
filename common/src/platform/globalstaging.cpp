// File names of components and of the update engine in a staging or
// unpacking directory, and the masking of credentials in baseline URIs.
#include "orv/globalstaging.h"
#include "orv/baseconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString firstMatching(const QStringList& names, const QString& wildcard)
{
    // Anchored at both ends: the wildcard matches the whole name.
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(wildcard),
                                     QRegularExpression::CaseInsensitiveOption);
    for (const QString& name : names)
        if (pattern.match(name).hasMatch())
            return name;
    return QString();
}

}  // namespace

int CGlobal::hostMajorVersion()
{
    QString osName, osVersion;
    getOsNameAndVersion(osName, osVersion);
    bool ok = false;
    const double version = osVersion.left(3).toDouble(&ok);
    return ok ? int(version) : 0;
}

int CGlobal::selectComponentFile(const QString& directory, QString& fileName, int level)
{
    const int major = hostMajorVersion();
    QStringList names = QDir(directory).entryList(
        {QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"), QStringLiteral("*.vmexe")}, QDir::Files, QDir::Name);
    names.removeAll(QStringLiteral("metadata.zip"));
    int zipCount = 0;
    for (const QString& name : names)
        if (name.contains(QLatin1String(".zip"), Qt::CaseInsensitive))
            ++zipCount;

    QString chosen;
    if (level == 1) {
        if (zipCount == 1)
            chosen = firstMatching(names, QStringLiteral("*VMw.zip"));
        if (chosen.isEmpty())
            chosen = firstMatching(names, major < 7 ? QStringLiteral("*.vmexe") : QStringLiteral("*.vmexe64"));
    }
    if (chosen.isEmpty() && zipCount == 1)
        chosen = firstMatching(names, QStringLiteral("*.zip"));
    if (chosen.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("No Firmware or Software component found"));
        return 1;
    }
    fileName = chosen;
    return 0;
}

int CGlobal::findSingleVmexe(const QString& directory, QString& fileName)
{
    const QStringList names =
        QDir(directory).entryList({QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")}, QDir::Files, QDir::Name);
    if (names.size() == 1) {
        fileName = names.first();
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found")
                      .arg(directory, QString::number(names.size())));
    return 1;
}

int CGlobal::readDQMVersion(const QString& stagingDirectory, QStringList& versions)
{
    const QStringList names =
        QDir(stagingDirectory).entryList({QStringLiteral("*dqm???_b*.txt")}, QDir::Files, QDir::Name);
    ORV_LOG_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]")
                     .arg(stagingDirectory, names.join(QStringLiteral("||"))));
    ORV_LOG_INFO(QStringLiteral("Number of build files available are: %1 ").arg(names.size()));
    QStringList collected;
    for (const QString& name : names) {
        if (!name.contains(QLatin1Char('_'))) {
            ORV_LOG_ERROR(QStringLiteral("The DQM build filename is not correctly formatted at stagingDirectory=[%1].")
                              .arg(stagingDirectory));
            continue;
        }
        const QStringList pieces = name.split(QLatin1Char('_')).first().split(QStringLiteral("dqm"));
        if (pieces.size() >= 2)
            collected.append(pieces.at(1));
    }
    versions = collected;
    int result = MessageCode::kDqmPreviousVersion;
    for (const QString& text : collected) {
        ORV_LOG_INFO(QStringLiteral("Version value is: %1 ").arg(text));
        if (text.toInt() > 799) {
            result = MessageCode::kDqmDebrandedVersion;
            break;
        }
    }
    ORV_LOG_INFO(QStringLiteral("RetCode from readDQMVersion is: %1 ").arg(result));
    return result;
}

bool CGlobal::removeUpdateEngineTempDir(bool useTempPath)
{
    QString temp;
    if (useTempPath)
        getTempPath(temp);
    else
        getSystemTempDirectory(temp);
    const QStringList found = QDir(temp).entryList({QStringLiteral("ZQDQM")}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (found.isEmpty())
        return true;
    const QString path = QDir(temp).filePath(QStringLiteral("ZQDQM"));
    // Every user can write to the temporary directory: a link planted under
    // this name must not make us empty the directory it points to.
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return removeDirectoryRecursively(path);
}

// Any scheme in any letter case. Everything up to the last at sign goes, so
// a user name or password that holds an at sign leaves nothing behind.
void CGlobal::maskUriCredentials(QString& uri)
{
    static const QRegularExpression scheme(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*)://"));
    const QRegularExpressionMatch match = scheme.match(uri);
    if (!match.hasMatch())
        return;
    const QString rest = uri.mid(match.capturedEnd());
    // Credentials live in the authority alone, which ends at the first "/",
    // "?" or "#"; an at sign in the path or query is no part of them.
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    const int end = rest.indexOf(authorityEnd);
    // An empty authority holds no credentials (and a search from -1 would
    // run over the whole text).
    if (end == 0)
        return;
    const int at = rest.lastIndexOf(QLatin1Char('@'), end < 0 ? -1 : end - 1);
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (at < 0 || colon < 0 || colon > at)
        return;
    uri = match.captured(1).toLower() + QStringLiteral("://") + kSecretMask + rest.mid(at + 1);
    ORV_LOG_INFO(QStringLiteral("the masked uri is : %1").arg(uri));
}
