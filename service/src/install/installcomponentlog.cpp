// The shared component log that the self-installing packages append to: a
// banner before each of their runs, and afterwards the text behind the last
// banner as the run's installation log. The log is never truncated, so it
// is read from its end.
#include "install/install.h"

#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/installconstants.h"
#include "orv/log.h"
#include "orv/processstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The blocks in which the component log is searched from its end.
constexpr qint64 kSearchBlock = 64 * 1024;

// Where the last occurrence of `needle` starts, -1 without one. Blocks
// overlap by the needle's length less one, so none is missed at a seam.
qint64 lastOffsetOf(QFile& file, const QByteArray& needle)
{
    qint64 end = file.size();
    QByteArray seam;
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - kSearchBlock);
        if (!file.seek(start))
            return -1;
        QByteArray block = file.read(end - start);
        if (block.size() != end - start)
            return -1;
        block += seam;
        const int hit = block.lastIndexOf(needle);
        if (hit >= 0)
            return start + hit;
        seam = block.left(needle.size() - 1);
        end = start;
    }
    return -1;
}

// Control characters but backspace, tab, line feed, vertical tab and
// carriage return.
bool isDropped(QChar c)
{
    const ushort code = c.unicode();
    return code <= 7 || code == 12 || (code >= 14 && code <= 31) || code == 127;
}

QString withoutControlCharacters(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isDropped(c))
            kept += c;
    return kept;
}

}  // namespace

int CInstall::configureComponentLog()
{
    int result = 0;
    const QString path = QString::fromLatin1(FixedPaths::kComponentLogFile);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !CGlobal::makePath(QDir(folder), folder)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to create directory path %1.").arg(folder));
        result = 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::Append)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    file.write(kInstallLogHeader.toUtf8());
    file.flush();
    file.close();
    return result;
}

// Read as bytes: a text-mode read would drop the carriage returns that the
// log keeps.
QString CInstall::readComponentLogFile()
{
    QString result = kInstallLogMissingText;
    QFile file(QString::fromLatin1(FixedPaths::kComponentLogFile));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray banner = kInstallLogHeader.toUtf8();
        const qint64 at = lastOffsetOf(file, banner);
        if (file.seek(at < 0 ? 0 : at + banner.size())) {
            const QByteArray tail = file.readAll();
            result = kInstallLogHeader + QString::fromUtf8(tail.constData(), tail.size());
        }
        file.close();
    }
    return withoutControlCharacters(result);
}

int CInstall::writeComponentLog(const QString& componentFile, const QString& text)
{
    if (!isPlainComponentName(componentFile)) {
        ORV_LOG_WARN(QStringLiteral("The component file name [%1] is not a plain file name; its log is not written")
                         .arg(componentFile));
        return 1;
    }
    const int zip = componentFile.indexOf(QLatin1String(".zip"));
    const QString name = (zip < 0 ? componentFile : componentFile.left(zip)) + QStringLiteral(".log");
    const QDir logDir = orvState().g_logDir;
    const QString localhost = QStringLiteral("localhost");
    const bool inFolder = QFileInfo(logDir.absoluteFilePath(localhost)).isDir() || logDir.mkdir(localhost);
    const QString path =
        inFolder ? logDir.absoluteFilePath(localhost + QLatin1Char('/') + name) : logDir.absoluteFilePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ORV_LOG_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    file.write(text.toUtf8());
    file.close();
    return 0;
}
