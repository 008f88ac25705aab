/*
 * Writes audit messages to the host's syslog and to the management controller's blackbox. The
 * constructor opens syslog and builds the code type descriptions, while the blackbox waits for its
 * first record or is started ahead by prepare. Its set-up runs library, class and feeder in that
 * order, and only when all three succeed is m_ready set. A record goes from logEvent or sendBuffer
 * through logToBlackbox, which cuts it into pieces, to writeBlackboxRecord, which describes the
 * code type and sends the bytes. A description that fails clears m_ready, and that is what makes
 * the next call set everything up again.
 */
#include "audit/auditlog.h"

#include "orv/clock.h"
#include "orv/globallogging.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orvctl/blackboxfeeder.h"

#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int kFeederFlags = 0x2000000;
constexpr int kGuidBudget = 971;  // record bytes left for GUID and text
// How often the wait for the channel's open looks at the stop.
constexpr int kStopLookMs = 200;

// One field of a code type; describeFields puts type and width into bytes 4 and 5 of the field's
// descriptor.
struct FieldEntry {
    int type;
    int width;
    const char* name;
};

// The position in these tables becomes the field number, so their order has to match the order in
// which writeBlackboxRecord lays out the bytes.
const FieldEntry kEventFields[] = {{1, 0, "Installation GUID"}, {1, 0, "Event Data"}};
const FieldEntry kFlagsFields[] = {
    {2, 2, "Installation Flags"}, {1, 0, "Installation GUID"}, {1, 0, "Installation Data"}};

// Codes 2 to 4 carry only GUID and text; the others begin with two flag bytes. This has to agree
// with the codes that writeBlackboxRecord picks for its event form.
bool usesEventFields(int code)
{
    return code == 2 || code == 3 || code == 4;
}

// The name bytes 8..94 of a descriptor, NUL padded.
void putName(QByteArray& descriptor, const QString& name)
{
    // 87 bytes fill positions 8 to 94 exactly, so a longer name cannot run past its area.
    const QByteArray bytes = name.toUtf8().left(87);
    // The area is cleared first because describeFields reuses one descriptor: "Installation GUID"
    // written over "Installation Flags" would otherwise read "Installation GUIDs".
    for (int i = 8; i < 95; ++i)
        descriptor[i] = '\0';
    for (int i = 0; i < bytes.size(); ++i)
        descriptor[8 + i] = bytes[i];
}

// UTF-8 of a text up to its first NUL character.
QByteArray utf8UpToNul(const QString& text)
{
    // Fields in a record end with a NUL, so one inside the text would end its field early.
    const int nul = text.indexOf(QChar(0));
    return (nul < 0 ? text : text.left(nul)).toUtf8();
}

}  // namespace

CAuditLog::CAuditLog()
{
    // The blackbox is set up for the first record it is sent: its channel's
    // preparation pauses, and a command that audits nothing needs none.
    openTrails();
    m_blackboxPending = true;
}

// cleanup also joins the preparation thread; a std::thread destroyed while still joinable ends the
// program.
CAuditLog::~CAuditLog()
{
    cleanup();
    freeDescriptions();
}

// The texts begin with a space because they are appended to the detail: "Fan" with result 1 gives
// "Fan Installation Success, Reboot Required". A result above 2 adds nothing.
QString CAuditLog::installResultText(int result)
{
    if (result < 0)
        return QStringLiteral(" Installation Failed");
    switch (result) {
    case 0:
        return QStringLiteral(" Installation Success");
    case 1:
        return QStringLiteral(" Installation Success, Reboot Required");
    case 2:
        return QStringLiteral(" Installation not needed, Upto Date");
    default:
        return QString();
    }
}

// Marks a piece's place in its message: 1 for the first, 2 for a middle one, 3 for the last. The
// last is tested first, so a message of one piece gets 3, and three pieces get 1, 2, 3.
char CAuditLog::statusByte(int part, int parts)
{
    if (part >= parts)
        return 3;
    return part == 1 ? 1 : 2;
}

// maxBytes must be positive, since each turn advances by it. With 3, the four bytes of "abé" would
// be cut inside "é", so the cut moves back to 2 and gives "ab" and "é".
QList<QByteArray> CAuditLog::splitUtf8(const QByteArray& text, int maxBytes)
{
    QList<QByteArray> pieces;
    int from = 0;
    // The body runs at least once, so an empty text gives one empty piece and still makes a
    // record.
    do {
        int end = qMin(text.size(), from + maxBytes);
        // Step back over continuation bytes so a character stays whole.
        if (end < text.size()) {
            while (end > from && (uchar(text[end]) & 0xC0) == 0x80)
                --end;
            // No character start was found within the limit, as with a limit of 2 and a character
            // of three bytes. Cutting at the limit keeps the loop moving.
            if (end == from)
                end = qMin(text.size(), from + maxBytes);
        }
        pieces << text.mid(from, end - from);
        from = end;
    } while (from < text.size());
    return pieces;
}

// The addresses of the members are walked so that each is nulled as well as deleted; openTrails
// and the destructor can then both call this.
void CAuditLog::freeDescriptions()
{
    for (BbInitData** p :
         {&m_pComponentBbInitData, &m_pOnDemandBbInitData, &m_pServiceBbInitData, &m_pInstallerBbInitData,
          &m_pCriticalBbInitData, &m_pWarningBbInitData, &m_pInfoBbInitData}) {
        delete *p;
        *p = nullptr;
    }
}

// Sets up everything again. It is reached only while m_ready is false, which matters because
// startBlackbox sets that flag on success but does not clear it on failure.
void CAuditLog::initialize()
{
    openTrails();
    startBlackbox();
}

void CAuditLog::openTrails()
{
    // openlog may keep the pointer it is given instead of a copy, so the name has to outlive the
    // call, as a literal does.
    openlog("auditLog", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
    m_syslogOpen = true;

    // On a repeated set-up the old descriptions go, and with them their registered marks: the new
    // feeder has been told of no code type yet.
    freeDescriptions();
    auto make = [](int severity, const char* name, int code) {
        auto* d = new BbInitData;
        d->severity = severity;
        d->name = QString::fromLatin1(name);
        d->code = code;
        return d;
    };
    m_pComponentBbInitData = make(5, "ORV Component Installation Logs", 1);
    m_pOnDemandBbInitData = make(5, "ORV OnDemand Logs", 6);
    m_pServiceBbInitData = make(5, "ORV Service Logs", 7);
    m_pInstallerBbInitData = make(5, "ORV Installer Logs", 8);
    m_pCriticalBbInitData = make(1, "ORV Critical Event", 4);
    m_pWarningBbInitData = make(2, "ORV Warning Event", 3);
    m_pInfoBbInitData = make(3, "ORV Information Logs", 2);
}

void CAuditLog::startBlackbox()
{
    // Cleared before the attempt, so a set-up that fails is no longer pending and later records
    // take the retry path instead.
    m_blackboxPending = false;
    // After prepare the library is already started; initBlackboxLibrary would end it and begin
    // again, losing the channel opened ahead.
    const bool started = m_prepared ? finishPreparation() : initBlackboxLibrary();
    if (!started || !allocateBlackboxClass() || !registerBlackboxFeeder())
        return;
    m_ready = true;
}

// Does nothing once the first record has started the set-up, when it has already run, or when the
// blackbox is no destination.
void CAuditLog::prepare()
{
    if (!m_blackboxPending || m_prepared || m_libraryHeld || !(m_destinations & AuditTarget::kBlackbox))
        return;
    // Set even if the start below fails, so that finishPreparation hands on that result.
    m_prepared = true;
    // The library starts here, beside nothing: only the device's open goes aside.
    m_preparedStart = initBlackboxLibrary();
    if (!m_preparedStart)
        return;
    // Without it the first request opens the device, as it always could.
    m_openedFd = ::eventfd(0, EFD_CLOEXEC);
    // With no descriptor to signal on, no thread is started, and finishPreparation just returns
    // the result of the library's start.
    if (m_openedFd < 0)
        return;
    // The descriptor is captured by value, so the thread touches no member while the main thread
    // goes on.
    m_preparation = std::thread([fd = m_openedFd] {
        // A device that did not open is tried again by the first request,
        // which reports it.
        OpenBlackboxChannel();
        // An eventfd takes a write of eight bytes; the nonzero count makes it readable, which ends
        // the wait in finishPreparation.
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
}

bool CAuditLog::finishPreparation()
{
    m_prepared = false;
    if (m_preparation.joinable()) {
        // The open's own waits give way to a stop, so the thread ends soon
        // after one; a stop seen here leaves the set-up undone.
        const std::shared_ptr<CClock> clock = CClock::current();
        // Each wait that passes without the signal leads to a look at the stop. Returning early
        // leaves the thread running; terminateBlackboxLibrary joins it later.
        while (clock->pollIn(m_openedFd, kStopLookMs, nullptr) == 0)
            if (orvState().stopEndsRetries())
                return false;
        joinPreparation();
    }
    return m_preparedStart;
}

// The join comes before the close because the thread still writes to the descriptor. Calling this
// again, or with no thread started, does nothing.
void CAuditLog::joinPreparation()
{
    if (m_preparation.joinable())
        m_preparation.join();
    if (m_openedFd >= 0) {
        ::close(m_openedFd);
        // A second close could otherwise hit an unrelated descriptor that has been given the same
        // number.
        m_openedFd = -1;
    }
}

void CAuditLog::startPendingBlackbox()
{
    if (m_blackboxPending)
        startBlackbox();
}

// The object keeps ownership, and openTrails replaces the descriptions, so a pointer from here
// must not be kept across initialize. An unknown code such as 5 gives null.
BbInitData* CAuditLog::codeTypeNames(int code) const
{
    switch (code) {
    case 1:
        return m_pComponentBbInitData;
    case 2:
        return m_pInfoBbInitData;
    case 3:
        return m_pWarningBbInitData;
    case 4:
        return m_pCriticalBbInitData;
    case 6:
        return m_pOnDemandBbInitData;
    case 7:
        return m_pServiceBbInitData;
    case 8:
        return m_pInstallerBbInitData;
    default:
        return nullptr;
    }
}

bool CAuditLog::initBlackboxLibrary()
{
    // A set-up run again starts the library afresh: its channel is made
    // anew and a controller that came since is found.
    terminateBlackboxLibrary();
    // Marked as held before the outcome is known, so a failed start is also matched by a
    // terminate.
    m_libraryHeld = true;
    // Here zero means failure, unlike the feeder calls below, where zero means success.
    if (InitBlackboxLibrary() != 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("InitBlackboxLibrary failed"));
    ORV_LOG_ERROR(QStringLiteral("Initialize blackbox lib failed"));
    return false;
}

bool CAuditLog::allocateBlackboxClass()
{
    m_classId = AllocateBlackboxClass("ORV");
    if (m_classId != -1)
        return true;
    ORV_LOG_INFO(QStringLiteral("AllocateBlackboxClass failed"));
    ORV_LOG_ERROR(QStringLiteral("ZQORV Allocation class Failed"));
    return false;
}

bool CAuditLog::registerBlackboxFeeder()
{
    const int result = RegisterBlackboxFeeder("ORV", m_classId, kFeederFlags, kBlackboxMaxRecordSize, &m_feederHandle);
    if (result == 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("RegisterBlackboxFeeder failed %1").arg(result));
    ORV_LOG_INFO(QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
    return false;
}

// Describes the code type, then its fields, then sets the feeder's code. All three run even if an
// earlier one fails, and only full success marks the description as registered.
void CAuditLog::describeCodeType(BbInitData* description)
{
    if (!description) {
        ORV_LOG_INFO(QStringLiteral("bb init data object is NULL"));
        return;
    }
    QByteArray descriptor(kBlackboxDescriptorSize, '\0');
    descriptor[0] = char(0x84);
    descriptor[1] = char(m_classId & 0xFF);
    descriptor[2] = char(description->code & 0xFF);
    descriptor[4] = char(description->severity & 0x0F);
    descriptor[6] = 1;
    putName(descriptor, description->name);

    const bool codeOk = describeBlackboxCode(descriptor);
    const bool fieldsOk = describeCodeFields(description, descriptor);
    const bool setOk = setBlackboxFeederCode(description->code);
    if (codeOk && fieldsOk && setOk) {
        description->registered = true;
        return;
    }
    // An earlier registration still stands, so the current record can go out, but the next event
    // finds m_ready false and sets the blackbox up again.
    m_ready = false;
    if (!description->registered)
        ORV_LOG_WARN(QStringLiteral("Describe code failed."));
}

bool CAuditLog::describeBlackboxCode(const QByteArray& descriptor)
{
    const int result = DescribeBlackboxCode(m_feederHandle, kBlackboxDescriptorSize, descriptor.constData());
    if (result == 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("DescribeBlackboxCode failed %1").arg(result));
    return false;
}

// The descriptor is taken by value, so the caller's copy keeps its code form; byte 0 changes from
// 0x84 to 0x8C for fields.
bool CAuditLog::describeCodeFields(const BbInitData* description, QByteArray descriptor)
{
    descriptor[0] = char(0x8C);
    return describeFields(description, descriptor);
}

bool CAuditLog::describeFields(const BbInitData* description, QByteArray& descriptor)
{
    const bool event = usesEventFields(description->code);
    const FieldEntry* fields = event ? kEventFields : kFlagsFields;
    const int count = event ? 2 : 3;
    for (int i = 0; i < count; ++i) {
        // A feeder found invalid on the way is replaced in a new class.
        descriptor[1] = char(m_classId & 0xFF);
        descriptor[3] = char(i);
        // Severity sits in the low four bits and the field type in the high four: severity 5 with
        // type 2 gives 0x25.
        descriptor[4] = char((description->severity & 0x0F) | ((fields[i].type & 0x0F) << 4));
        descriptor[5] = char(fields[i].width);
        putName(descriptor, QString::fromLatin1(fields[i].name));
        if (!UploadFieldDescriptor(descriptor))
            return false;
    }
    return true;
}

bool CAuditLog::UploadFieldDescriptor(const QByteArray& descriptor)
{
    int result = DescribeBlackboxField(m_feederHandle, kBlackboxDescriptorSize, descriptor.constData());
    if (result == 0)
        return true;
    // Result 5 is handled as an invalid handle: a new class and feeder are made and the field is
    // sent once more. A second failure is only reported.
    if (result == 5) {
        ORV_LOG_INFO(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = -1;
        if (allocateBlackboxClass()) {
            if (!registerBlackboxFeeder())
                return false;
            // The field belongs to the class just allocated.
            QByteArray again = descriptor;
            again[1] = char(m_classId & 0xFF);
            result = DescribeBlackboxField(m_feederHandle, kBlackboxDescriptorSize, again.constData());
            if (result == 0)
                return true;
        }
    }
    ORV_LOG_INFO(QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(result));
    return false;
}

bool CAuditLog::setBlackboxFeederCode(int code)
{
    const int result = SetBlackboxFeederCode(m_feederHandle, code);
    if (result == 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("SetBlackboxFeederCode failed %1").arg(result));
    return false;
}

// For an installation result the message is not used; the line is built from the detail and the
// result text.
void CAuditLog::logToSyslog(const QString& message, int result, const QString& detail, bool installResult)
{
    const QString text = installResult ? detail + installResultText(result) : message;
    // The fixed "%s" keeps percent signs in the text from being read as format directives.
    syslog(LOG_INFO, "%s", text.toUtf8().constData());
}

// A destination is served only if both the caller's mask and the object's own mask contain it. The
// return value speaks for the blackbox alone, and is true when the blackbox was not asked for.
bool CAuditLog::logEvent(const QString& message, int result, const QString& detail, bool installResult,
                         int destinations)
{
    if ((destinations & AuditTarget::kSyslog) && (m_destinations & AuditTarget::kSyslog))
        logToSyslog(message, result, detail, installResult);
    if (!(destinations & AuditTarget::kBlackbox) || !(m_destinations & AuditTarget::kBlackbox))
        return true;
    startPendingBlackbox();
    bool tryAgain = true;
    if (m_ready) {
        if (logEventToBlackbox(message, result, detail, installResult))
            return true;
        // If m_ready survived the failure, the set-up is not at fault, so nothing is set up again.
        // If a description cleared it, one new set-up and one more attempt follow.
        tryAgain = !m_ready;
    }
    // A walk that the stop ends sets nothing up again.
    if (tryAgain && !orvState().stopEndsRetries() && logEventIfReady(message, result, detail, installResult))
        return true;
    ORV_LOG_WARN(QStringLiteral("Log to Blackbox failed"));
    return false;
}

bool CAuditLog::logEventIfReady(const QString& message, int result, const QString& detail, bool installResult)
{
    initialize();
    return m_ready && logEventToBlackbox(message, result, detail, installResult);
}

// An ordinary event makes one event-form message. An installation result makes two: the detail
// with its result text in event form, then the message in the form with flag bytes, sent only if
// the first succeeded.
bool CAuditLog::logEventToBlackbox(const QString& message, int result, const QString& detail, bool installResult)
{
    m_guid = CGlobal::getAuditGuid();
    if (!installResult)
        return logToBlackbox(result, message, m_guid, false, detail, true);
    if (!logToBlackbox(result, QString(), m_guid, true, detail, true))
        return false;
    return logToBlackbox(result, message, m_guid, true, detail, false);
}

bool CAuditLog::logToBlackbox(int c, const QString& text, const QString& guid, bool installResult,
                              const QString& detail, bool eventForm)
{
    const QString whole = eventForm && installResult ? detail + installResultText(c) : text;
    // Pieces are cut by bytes, so that text outside ASCII still fits a record.
    const int pieceSize = kGuidBudget - guid.toUtf8().size();
    const QList<QByteArray> pieces = splitUtf8(utf8UpToNul(whole), pieceSize);
    int result = 1;
    for (int i = 0; i < pieces.size(); ++i) {
        result = writeBlackboxRecord(c, pieces.at(i), guid, i + 1, pieces.size(), eventForm);
        ORV_LOG_INFO(QStringLiteral("The return code from Blackbox is: %1").arg(result));
    }
    return result == 0;
}

int CAuditLog::writeBlackboxRecord(int c, const QByteArray& piece, const QString& guid, int part, int parts,
                                   bool eventForm)
{
    QByteArray bytes;
    // Layout: the form with flags starts with a zero byte and the status byte; both forms then
    // hold the GUID, a NUL, the piece and a NUL.
    if (!eventForm) {
        bytes.append('\0');
        bytes.append(statusByte(part, parts));
    }
    bytes.append(utf8UpToNul(guid));
    bytes.append('\0');
    bytes.append(piece);
    bytes.append('\0');

    // Zero stands for no code type. An event result above 2 leaves it so, and the record is then
    // refused with 1 instead of being sent.
    int code = 0;
    QString failure;
    if (eventForm) {
        if (c == 0 || c == 2) {
            code = 2;
            failure = c == 0 ? QStringLiteral("Registering ORV Code Type for success, failed")
                             : QStringLiteral("Registering ORV Code Type for information, failed");
            if (c == 0 && !m_pInfoBbInitData)
                ORV_LOG_INFO(QStringLiteral("m_pInfoBbInitData is NULL"));
        } else if (c < 0) {
            code = 4;
            failure = QStringLiteral("Registering ORV Code Type for failure, failed");
        } else if (c == 1) {
            code = 3;
            failure = QStringLiteral("Registering ORV Code Type for non-critical, failed");
        }
    } else if (c == int(LogDestination::Component)) {
        code = 1;
        failure = QStringLiteral("Registering ORV Code Type for component configuration log, failed");
    } else if (c == int(LogDestination::Service)) {
        // The same service destination is filed under code 7 in automatic mode and under code 6
        // otherwise.
        const bool automatic = CGlobal::isAutomaticMode();
        code = automatic ? 7 : 6;
        failure = automatic ? QStringLiteral("Registering ORV Code Type for service log, failed")
                            : QStringLiteral("Registering ORV Code Type for onDemand log, failed");
    } else if (c == int(LogDestination::Installer)) {
        code = 8;
        failure = QStringLiteral("Registering ORV Code Type for Installer log, failed");
    } else {
        code = 1;
        failure = QStringLiteral("Registering ORV Code Type for Installation log, failed");
    }

    bool described = false;
    if (code != 0) {
        BbInitData* description = codeTypeNames(code);
        // Repeated for each record, as it also sets the feeder's code to the one this record
        // needs.
        describeCodeType(description);
        described = description && description->registered;
        if (!described)
            ORV_LOG_INFO(failure);
    }
    if (!described) {
        ORV_LOG_INFO(QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(1));
        return 1;
    }
    // The size is passed explicitly because the record contains NUL bytes.
    const int result = LogBlackboxData(m_feederHandle, bytes.constData(), bytes.size());
    if (result != 0)
        ORV_LOG_INFO(QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(result));
    return result;
}

void CAuditLog::unregisterBlackboxFeeder()
{
    const int result = UnregisterBlackboxFeeder(m_feederHandle);
    if (result != 0)
        ORV_LOG_INFO(QStringLiteral("UnregisterBlackboxFeeder failed %1").arg(result));
    m_feederHandle = 0;
}

void CAuditLog::terminateBlackboxLibrary()
{
    // Never while the channel's device opens.
    joinPreparation();
    // A start is ended once, however often this is called.
    if (!m_libraryHeld)
        return;
    m_libraryHeld = false;
    TerminateBlackboxLibrary();
}

// Sends text in the form with flags; the code is compared with the LogDestination values.
bool CAuditLog::sendBuffer(const QString& text, int code)
{
    // A first set-up that fails is not run again at once.
    if (m_blackboxPending) {
        startBlackbox();
        if (!m_ready)
            return false;
    }
    // This text is not sent: the set-up is run again for the benefit of the next one, unless a
    // stop is under way.
    if (!m_ready) {
        if (!orvState().stopEndsRetries())
            initialize();
        return false;
    }
    m_guid = CGlobal::getAuditGuid();
    return logToBlackbox(code, text, m_guid, false, QString(), false);
}

void CAuditLog::cleanup()
{
    ORV_LOG_INFO(QStringLiteral("In cleanup of AuditLog"));
    if (m_syslogOpen) {
        closelog();
        m_syslogOpen = false;
    }
    // The feeder goes before the library that serves it.
    if (m_ready)
        unregisterBlackboxFeeder();
    terminateBlackboxLibrary();
    m_ready = false;
    m_blackboxPending = false;
}
