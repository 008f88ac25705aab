/*
 * Writes records to the registered log files and gathers copies of them for the audit sink. A
 * record enters through write, which finds the file by its path, lays the text out as a line,
 * block or table, lets fileFor switch to a new file if the limit calls for it, and hands the bytes
 * to append. If it has a destination, the same bytes join an audit buffer, which is sent when it
 * has grown enough and the sink is ready; flushAuditBuffers sends what is left. Nothing here
 * locks, so callers must serialise their calls, as CLogger does with its mutex.
 */
#include "logging/loggerprivate.h"

#include "orv/auditsink.h"
#include "orv/clock.h"
#include "orv/orvversion.h"
#include "records/utf8append.h"

#include <QFile>
#include <QLocale>
#include <QStringView>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// cachedTimeStampUtf8 patches the milliseconds by their distance from the end, so this format must
// go on ending in "zzz ap" unless that code changes too.
const QString kTimeFormat = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");
constexpr int kLineWidth = 100;

// Longer text comes back whole, not cut, so a long title pushes the closing star of its banner
// line outwards.
QString padRight(const QString& text, int width)
{
    return text.size() >= width ? text : text + QString(width - text.size(), QLatin1Char(' '));
}

// ASCII bytes are valid UTF-8 as they stand, so write can copy such a file name into the record
// without decoding it.
bool isAscii(const char* bytes, int size)
{
    for (int i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

// On-demand records wait in the service buffer and go with it.
bool ownsBuffer(LogDestination destination)
{
    return destination == LogDestination::Component || destination == LogDestination::Service ||
           destination == LogDestination::Installer;
}

}  // namespace

CLoggerPrivate::CLoggerPrivate()
{
    buildHeader(122);
}

CLoggerPrivate::CLoggerPrivate(const CLoggerPrivate& other) : QObject()
{
    // Only the widths and the record format are taken over. Files, buffers and sink stay with the
    // other object, as each object deletes its own.
    copyFormatFrom(other);
    buildHeader(m_columnWidth[0] + m_columnWidth[1] - 1);
}

CLoggerPrivate::~CLoggerPrivate()
{
    closeAllFiles();
    // The files are gone and the member is cleared before the sink is deleted, so a record logged
    // by the sink's destructor finds neither a file nor a sink here.
    CAuditSink* audit = m_auditLog;
    m_auditLog = nullptr;
    delete audit;
}

void CLoggerPrivate::buildHeader(int width)
{
    m_header =
        padRight(QStringLiteral("%1: %2").arg(QStringLiteral("ORV Version"), QLatin1String(kOrvFullVersion)), width) +
        QStringLiteral("\n\n");
}

void CLoggerPrivate::copyFormatFrom(const CLoggerPrivate& other)
{
    setFormat(other.m_columnWidth[0], other.m_columnWidth[1], other.m_recordFormat);
}

// Should run before addLogFile, because the banner is framed to the column widths in force when
// the file is added.
void CLoggerPrivate::setFormat(int width0, int width1, RecordFormat recordFormat)
{
    m_columnWidth[0] = width0;
    m_columnWidth[1] = width1;
    m_recordFormat = recordFormat;
}

QString CLoggerPrivate::timeStamp(const QDateTime& time)
{
    return QLocale::c().toString(time.toLocalTime(), kTimeFormat);
}

QString CLoggerPrivate::cachedTimeStamp(const QDateTime& time)
{
    return QString::fromUtf8(cachedTimeStampUtf8(time.toMSecsSinceEpoch()));
}

// Formats the full stamp once per second and otherwise patches three digits. For wallMs
// 1700000000123 the second is 1700000000; a call with 1700000000045 after it finds the same second
// and only writes '0', '4' and '5'. The size test covers the cache before its first stamp. The
// reference points into the cache, so its text changes with the next call.
const QByteArray& CLoggerPrivate::cachedTimeStampUtf8(qint64 wallMs)
{
    const qint64 second = wallMs / 1000;
    if (second != m_stampSecond || m_stampUtf8.size() < 6) {
        m_stampUtf8 = timeStamp(QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC)).toUtf8();
        m_stampSecond = second;
        return m_stampUtf8;
    }
    // The milliseconds are the three characters before " am" / " pm".
    const int msPart = int(wallMs % 1000);
    char* at = m_stampUtf8.data() + m_stampUtf8.size() - 6;
    at[0] = char('0' + msPart / 100);
    at[1] = char('0' + msPart / 10 % 10);
    at[2] = char('0' + msPart % 10);
    return m_stampUtf8;
}

QFile* CLoggerPrivate::openLogFile(const QString& path)
{
    // Never through a link: the log folder's files are root's to write.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          CLogger::kLogFileMode);
    if (fd < 0)
        return nullptr;
    // The mode given to open counts only for a file it creates. An existing file with wider
    // permissions is narrowed here, and the mask can only take bits away: with a mode of 0640,
    // 0666 would become 0640. A failure is ignored and the file is used as it is.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~CLogger::kLogFileMode) != 0)
        (void)::fchmod(fd, st.st_mode & CLogger::kLogFileMode);
    auto* file = new QFile;
    // With AutoCloseHandle the QFile closes the descriptor once it is open; if the open fails, the
    // descriptor is still ours and is closed by hand.
    if (!file->open(fd, QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

QByteArray CLoggerPrivate::banner(const QString& title) const
{
    const int w = m_columnWidth[0] + m_columnWidth[1];
    const QString stars(w, QLatin1Char('*'));
    // With columns of 30 and 70, w is 100: the text is padded to 99 characters and the closing
    // star makes the hundredth, in line with the rows of stars.
    auto framed = [w](const QString& text) {
        return padRight(QStringLiteral("*          ") + text, w - 1) + QStringLiteral("*\n");
    };
    QString text = stars + QLatin1Char('\n');
    text += framed(title);
    text += framed(timeStamp(QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs())));
    text += framed(QStringLiteral("ORV Version: %1").arg(QLatin1String(kOrvFullVersion)));
    text += stars + QLatin1Char('\n');
    return text.toUtf8();
}

// Takes over the file: from the insert on it belongs to m_files, and for a path that is already
// registered it is deleted and the earlier file stays in use.
void CLoggerPrivate::addLogFile(const QString& path, const QString& title, QFile* file, qint64 limit,
                                CLogger::NextLogFile next)
{
    if (m_files.contains(path)) {
        delete file;
        return;
    }
    if (path.isEmpty() || !file)
        return;
    LogFile& log = *m_files.insert(path, LogFile{file, Rotation()});
    // Rotation needs both a positive limit and a callback that names the next file; otherwise the
    // default Rotation stays. The map key remains the path given here, so callers keep using it
    // while rotation.current follows the real file.
    if (limit > 0 && next)
        log.rotation = Rotation{title, limit, std::move(next), path};
    const QByteArray text = banner(title);
    // A rotated file has its banner already.
    if (fileFor(log, text.size()) == file)
        append(file, text);
}

// Returns the file that the incoming bytes belong in. It may delete the file in log.file, so
// callers must use the result and not a pointer kept from before. With a limit of 1000 and a size
// of 900, 100 more bytes still fit, while 150 make it rotate. Passing 0 rotates only when the file
// is already past its limit.
QFile* CLoggerPrivate::fileFor(LogFile& log, qint64 incoming)
{
    QFile* file = log.file;
    Rotation* rotation = &log.rotation;
    if (rotation->limit <= 0)
        return file;
    // The end of the file as any process left it; cheaper than a stat and
    // harmless to an append-only descriptor.
    qint64 size = ::lseek(file->handle(), 0, SEEK_END);
    if (size < 0)
        size = file->size();
    // A record larger than the limit still goes into a file of its own.
    if (size == 0 || size + incoming <= rotation->limit)
        return file;
    // Another process may have moved the file aside already: then the
    // records go on in the file now at its name.
    struct stat open {};
    struct stat named {};
    // The descriptor and the name still belong together when inode and device agree. A name that
    // is gone counts as moved too, and openLogFile then creates it again. If fstat fails, moved is
    // false and the callback is asked for the next name.
    const bool moved = ::fstat(file->handle(), &open) == 0 &&
                       (::lstat(QFile::encodeName(rotation->current).constData(), &named) != 0 ||
                        named.st_ino != open.st_ino || named.st_dev != open.st_dev);
    const QString nextName = moved ? rotation->current : rotation->next(rotation->current);
    // With no name, or a name that cannot be opened, records go on into the full file instead of
    // being lost. rotation->current is unchanged, so the next record tries again.
    if (nextName.isEmpty())
        return file;
    QFile* fresh = openLogFile(nextName);
    if (!fresh)
        return file;
    // The new file was created in the calling thread; it takes over the thread of the file it
    // replaces.
    fresh->moveToThread(file->thread());
    // Must go before the delete: a later QFile could get the same address and would be taken for
    // one that ends mid-line.
    m_cutFiles.remove(file);
    file->close();
    delete file;
    log.file = fresh;
    rotation->current = nextName;
    append(fresh, banner(rotation->title));
    return fresh;
}

// Writes all the bytes, or remembers that the file now ends mid-line. If the disk fills after 30
// bytes of an 80-byte record, the file goes into m_cutFiles, and the next append starts with a
// newline so that its record begins on a line of its own. The mark goes only when a later write is
// complete. Errors are not reported to the caller.
void CLoggerPrivate::append(QFile* file, const QByteArray& bytes)
{
    const bool wasCut = !m_cutFiles.isEmpty() && m_cutFiles.contains(file);
    QByteArray joined;
    if (wasCut)
        joined = '\n' + bytes;
    const QByteArray& data = wasCut ? joined : bytes;
    // Straight to the descriptor: the file is unbuffered, and the device's
    // layers cost more than the write itself on a short record.
    const int fd = file->handle();
    qint64 done = 0;
    while (fd >= 0 && done < data.size()) {
        // May write fewer bytes than asked, so the loop carries on from done; an interrupted call
        // is repeated, any other error ends it.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // Nothing written leaves the file as it was; anything short ends mid-line.
    if (done == data.size()) {
        if (wasCut)
            m_cutFiles.remove(file);
    } else if (done > 0)
        m_cutFiles.insert(file);
}

void CLoggerPrivate::removeLogFile(const QString& path)
{
    // For an unknown path take gives a default LogFile, whose null file is skipped below.
    QFile* file = m_files.take(path).file;
    m_cutFiles.remove(file);
    if (file) {
        file->close();
        delete file;
    }
}

void CLoggerPrivate::closeAllFiles()
{
    for (const LogFile& log : qAsConst(m_files)) {
        if (log.file) {
            log.file->close();
            delete log.file;
        }
    }
    m_files.clear();
    m_cutFiles.clear();
}

// Breaks text at newlines and then every take characters, without regard to words: a line of 250
// characters at width 100 gives pieces from 0, 100 and 200. Each piece is trimmed, so indentation
// is lost. The do loop runs once even for an empty line, so blank lines survive and empty text
// gives one piece. The test on take stops a width without room for text from looping forever.
QStringList CLoggerPrivate::wrapText(const QString& text, int width, bool boxed)
{
    QStringList pieces;
    const int take = boxed ? width - 4 : width;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        int from = 0;
        do {
            const QString piece = line.mid(from, take).trimmed();
            if (boxed)
                pieces << QStringLiteral("| ") + padRight(piece, take) + QStringLiteral(" |");
            else
                pieces << piece;
            from += take;
        } while (from < line.size() && take > 0);
    }
    return pieces;
}

// The sizes count the bytes without the final NUL and must be changed together with the texts.
CLoggerPrivate::Bytes CLoggerPrivate::levelBytes(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return {"[INFO]", 6};
    case LogLevel::Warn:
        return {"[WARN]", 6};
    case LogLevel::Error:
        return {"[ERROR]", 7};
    case LogLevel::Debug:
        return {"[DEBUG]", 7};
    }
    return {"UNKNOWN", 7};
}

void CLoggerPrivate::write(const QString& path, const QString& levelText, const QDateTime& time,
                           const SourceLocation& source, const QString& function, const QString& message,
                           LogDestination destination)
{
    // Bytes only points at its data, so this array has to live until the inner write returns.
    const QByteArray level = levelText.toUtf8();
    write(path, Bytes{level.constData(), level.size()}, time.toMSecsSinceEpoch(), source, function, message,
          destination);
}

void CLoggerPrivate::write(const QString& path, Bytes level, qint64 wallMs, const SourceLocation& source,
                           const QString& function, const QString& message, LogDestination destination)
{
    // A record for an unregistered path is dropped entirely: it does not reach the audit buffer
    // either.
    const auto found = m_files.find(path);
    if (found == m_files.end() || !found->file)
        return;
    LogFile& log = *found;
    QByteArray written;
    if (m_recordFormat == RecordFormat::Line) {
        // The common layout goes to bytes at once, the location included.
        Bytes location;
        // An int needs at most 11 characters, sign included, so to_chars cannot run out of room.
        char digits[16];
        Bytes line{digits, 0};
        // Declared out here because location points into it until the record has been built.
        QByteArray decoded;
        if (source.shown && isAscii(source.fileName, source.fileSize)) {
            location = Bytes{source.fileName, source.fileSize};
            line.size = int(std::to_chars(digits, digits + sizeof digits, source.line).ptr - digits);
        } else if (source.shown) {
            // Through the decoder, so that bad bytes come out as they always did.
            decoded = locationText(source).toUtf8();
            location = Bytes{decoded.constData(), decoded.size()};
        }
        const QByteArray& stamp = cachedTimeStampUtf8(wallMs);
        appendLineRecord(written, level, Bytes{stamp.constData(), stamp.size()}, location, line, function, message);
        // The layout is finished first so that fileFor knows the exact size and can rotate before
        // this record would pass the limit.
        append(fileFor(log, written.size()), written);
    } else {
        // Laid out as it is written: the file rotates once it is past its limit.
        QFile* file = fileFor(log, 0);
        const QString levelText = QString::fromUtf8(level.data, level.size);
        const QString stamp = QString::fromUtf8(cachedTimeStampUtf8(wallMs));
        const QString location = source.shown ? locationText(source) : QString();
        if (m_recordFormat == RecordFormat::Table)
            writeTableRecord(file, levelText, stamp, location, function, message, written);
        else
            writeBlockRecord(file, levelText, stamp, location, function, message, written);
    }
    if (destination != LogDestination::None) {
        // The audit copy is kept even if the write to disk fell short. The flush comes last
        // because the sink may log through this object while it sends, which can rotate the file
        // and change the cached stamp.
        appendAuditBuffer(written, destination);
        flushAuditBuffer(destination);
    }
}

QString CLoggerPrivate::locationText(const SourceLocation& source)
{
    return QString::fromUtf8(source.fileName, source.fileSize) + QLatin1Char(':') + QString::number(source.line);
}

void CLoggerPrivate::writeLineRecord(QFile* file, const QString& levelText, const QString& stamp,
                                     const QString& location, const QString& function, const QString& message,
                                     QByteArray& written)
{
    const QByteArray level = levelText.toUtf8();
    const QByteArray stampBytes = stamp.toUtf8();
    const QByteArray locationBytes = location.toUtf8();
    // The location text already ends in its line number, so the separate line part is left empty.
    appendLineRecord(written, Bytes{level.constData(), level.size()}, Bytes{stampBytes.constData(), stampBytes.size()},
                     Bytes{locationBytes.constData(), locationBytes.size()}, Bytes(), function, message);
    append(file, written);
}

// With location "peer.cpp", line "42" and message "up", the record is the level, " :: ", the
// stamp, and then " :: [peer.cpp:42] :: up" followed by a blank line. The bracket is left out when
// both location and line are empty, and so is an empty function.
void CLoggerPrivate::appendLineRecord(QByteArray& out, Bytes level, Bytes stamp, Bytes location, Bytes line,
                                      const QString& function, const QString& message)
{
    // The separators and final newlines of an unwrapped record take at most 21 bytes, so 32 is
    // enough for them. Text beyond ASCII or a wrapped message may need more, and then the array
    // grows as usual.
    out.reserve(out.size() + level.size + stamp.size + location.size + line.size + function.size() + message.size() +
                32);
    out.append(level.data, level.size);
    out.append(" :: ", 4);
    out.append(stamp.data, stamp.size);
    if (location.size > 0 || line.size > 0) {
        out.append(" :: [", 5);
        out.append(location.data, location.size);
        if (line.size > 0) {
            out += ':';
            out.append(line.data, line.size);
        }
        out += ']';
    }
    if (!function.isEmpty()) {
        out.append(" :: ", 4);
        appendUtf8(out, function);
    }
    out.append(" :: ", 4);
    // A shortcut with the same result: wrapText would also return one trimmed piece for a message
    // like this.
    if (message.size() <= kLineWidth && !message.contains(QLatin1Char('\n'))) {
        appendUtf8(out, QStringView(message).trimmed());
        out += '\n';
    } else {
        for (const QString& piece : wrapText(message, kLineWidth, false)) {
            appendUtf8(out, piece);
            out += '\n';
        }
    }
    // Makes the blank line that appendAuditBuffer looks for when it has to cut between records.
    out += '\n';
}

void CLoggerPrivate::writeBlockRecord(QFile* file, const QString& levelText, const QString& stamp,
                                      const QString& location, const QString& function, const QString& message,
                                      QByteArray& written)
{
    auto put = [&](const QString& text) { written += text.toUtf8(); };
    put(levelText + QLatin1Char(' ') + stamp + QLatin1Char(' ') + location + QStringLiteral("  ") + function +
        QLatin1Char('\n'));
    put(QStringLiteral("-- Message --\n"));
    for (const QString& piece : wrapText(message, kLineWidth, false))
        put(piece + QLatin1Char('\n'));
    put(QStringLiteral("\n"));
    append(file, written);
}

void CLoggerPrivate::writeTableRecord(QFile* file, const QString& levelText, const QString& stamp,
                                      const QString& location, const QString& function, const QString& message,
                                      QByteArray& written)
{
    const int w0 = m_columnWidth[0];
    const int w1 = m_columnWidth[1];
    QStringList column0;
    // Each cell is wrapped on its own and gives at least one row, even when empty, so the left
    // column has four rows or more.
    for (const QString& cell : {levelText, stamp, location, function})
        column0 += wrapText(cell, w0, true);
    const QStringList column1 = wrapText(message, w1, true);
    // As wide as a boxed piece, so the columns stay aligned once one of them has run out. The
    // count must not be negative, which the minimum of 5 in CLogger::setColumnWidth ensures.
    const QString blank0 = QStringLiteral("| ") + QString(w0 - 4, QLatin1Char(' ')) + QStringLiteral(" |");
    const QString blank1 = QStringLiteral("| ") + QString(w1 - 4, QLatin1Char(' ')) + QStringLiteral(" |");
    // If the left column has 4 rows and the message 6, the last two rows get blank0 on the left.
    const int rows = qMax(column0.size(), column1.size());
    for (int row = 0; row < rows; ++row) {
        const QString text = (row < column0.size() ? column0.at(row) : blank0) +
                             (row < column1.size() ? column1.at(row) : blank1) + QLatin1Char('\n');
        written += text.toUtf8();
    }
    written += QByteArray(w0 + w1, '=') + '\n';
    append(file, written);
}

// On-demand and service records share one buffer: the audit sink picks the
// code by the mode when it sends.
QByteArray* CLoggerPrivate::bufferFor(LogDestination destination)
{
    switch (destination) {
    case LogDestination::Component:
        return &m_auditBufferCode1;
    case LogDestination::OnDemand:
    case LogDestination::Service:
        return &m_auditBufferCode7;
    case LogDestination::Installer:
        return &m_auditBufferCode8;
    case LogDestination::None:
        break;
    }
    return nullptr;
}

QByteArray CLoggerPrivate::auditBuffer(LogDestination destination) const
{
    // The cast only lets this share the mapping in bufferFor; the caller gets a copy and nothing
    // is changed.
    const QByteArray* buffer = const_cast<CLoggerPrivate*>(this)->bufferFor(destination);
    return buffer ? *buffer : QByteArray();
}

void CLoggerPrivate::appendAuditBuffer(const QByteArray& text, LogDestination destination)
{
    QByteArray* buffer = bufferFor(destination);
    if (!buffer)
        return;
    // A buffer with text in it starts with the header, so whatever is sent names the version.
    if (buffer->isEmpty())
        *buffer = m_header.toUtf8();
    buffer->append(text);
    if (buffer->size() > kAuditBufferLimit) {
        // Keep the header and the newest records; cut at a record start.
        const QByteArray header = m_header.toUtf8();
        // With a limit of 1000, a header of 100 and a buffer of 1200 bytes, cut is 300: 900 bytes
        // stay and the header brings them back to 1000. The search then moves cut on to the next
        // blank line, which only shortens the result. Since cut lies past the header, the header's
        // own blank line is not found. If no blank line follows, only the header is kept.
        int cut = buffer->size() - kAuditBufferLimit + header.size();
        const int recordStart = buffer->indexOf("\n\n", cut);
        cut = recordStart < 0 ? buffer->size() : recordStart + 2;
        *buffer = header + buffer->mid(cut);
    }
}

// Creates the sink on first need and keeps it until the destructor deletes it. As long as there is
// no factory, or it gives null, the result is null and the next call asks again.
CAuditSink* CLoggerPrivate::ensureAuditLog()
{
    if (!m_auditLog) {
        CGlobal::AuditSinkFactory factory = CGlobal::auditSinkFactory();
        if (factory)
            m_auditLog = factory();
    }
    return m_auditLog;
}

void CLoggerPrivate::auditEvent(const QString& message, int result, const QString& detail, bool installResult,
                                int destinations)
{
    if (CAuditSink* sink = ensureAuditLog())
        sink->logEvent(message, result, detail, installResult, destinations);
}

bool CLoggerPrivate::sendAuditBuffer(QByteArray& buffer, LogDestination destination)
{
    // A record logged while a send runs must not start a second send.
    if (m_sending)
        return false;
    // One flag serves all the buffers, so a send from one of them holds back the others too. Both
    // callers have checked m_auditLog before they get here.
    m_sending = true;
    // Taken before the send, because records logged meanwhile are added to the same buffer. If the
    // send fails, the buffer is left as it is for a later try.
    const int sentSize = buffer.size();
    const int nul = buffer.indexOf('\0');
    const bool sent = m_auditLog->sendBuffer(QString::fromUtf8(nul < 0 ? buffer : buffer.left(nul)), int(destination));
    m_sending = false;
    if (sent) {
        // Keep what was logged during the send for the next one.
        buffer.remove(0, sentSize);
        if (!buffer.isEmpty())
            buffer.prepend(m_header.toUtf8());
    }
    return sent;
}

void CLoggerPrivate::flushAuditBuffer(LogDestination destination)
{
    if (!m_auditLog || !m_auditLog->isReady())
        return;
    if (!ownsBuffer(destination))
        return;
    QByteArray* buffer = bufferFor(destination);
    // Records are gathered so that the sink is not called for each one: 1024 bytes still wait,
    // 1025 are sent. ownsBuffer has ruled out None, so the pointer is not null.
    if (buffer->size() > 1024)
        sendAuditBuffer(*buffer, destination);
}

bool CLoggerPrivate::flushAuditBuffers()
{
    const bool ready = m_auditLog && m_auditLog->isReady();
    bool allSent = true;
    for (LogDestination destination : {LogDestination::Component, LogDestination::Service, LogDestination::Installer}) {
        QByteArray* buffer = bufferFor(destination);
        // The send stands before allSent so that one failure does not keep the remaining buffers
        // from being tried; the other way round, && would skip them. An empty buffer counts as
        // sent.
        if (!buffer->isEmpty())
            allSent = ready && sendAuditBuffer(*buffer, destination) && allSent;
    }
    return allSent;
}
