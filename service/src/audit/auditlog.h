// CAuditLog: the audit trail outside the program's own log files, in the
// host's syslog and in the management controller's blackbox log.
// The logger owns one as its audit sink, made by the factory start-up sets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "orv/auditsink.h"

#include <atomic>
#include <thread>

// Description of one blackbox code type.
struct BbInitData {
    int severity = 0;  // 1 critical, 2 warning, 3 information, 5 log
    QString name;
    int code = 0;
    bool registered = false;
};

class CAuditLog : public CAuditSink
{
public:
    CAuditLog();
    ~CAuditLog() override;

    bool logEvent(const QString& message, int result, const QString& detail, bool installResult,
                  int destinations) override;
    bool sendBuffer(const QString& text, int code) override;
    void cleanup();
    // Also before the blackbox's first record, which sets it up.
    bool isReady() const override { return m_ready || m_blackboxPending; }
    // Opens the blackbox's channel on a thread of its own, so that its
    // settle pause passes beside the command's requests; the feeder's set-up
    // and every record still go when the first record is sent.
    void prepare() override;

    static QString installResultText(int result);
    static char statusByte(int part, int parts);
    // Pieces of at most maxBytes bytes of UTF-8, never cutting a character.
    static QList<QByteArray> splitUtf8(const QByteArray& text, int maxBytes);

private:
    void initialize();
    // Syslog and the code types; the blackbox is left to startBlackbox.
    void openTrails();
    void startBlackbox();
    // The library started ahead by prepare, once its channel is open; false
    // when it did not open or the stop came first.
    bool finishPreparation();
    void joinPreparation();
    void startPendingBlackbox();
    BbInitData* codeTypeNames(int code) const;
    bool initBlackboxLibrary();
    bool allocateBlackboxClass();
    bool registerBlackboxFeeder();
    void describeCodeType(BbInitData* description);
    bool describeBlackboxCode(const QByteArray& descriptor);
    bool describeCodeFields(const BbInitData* description, QByteArray descriptor);
    bool describeFields(const BbInitData* description, QByteArray& descriptor);
    bool UploadFieldDescriptor(const QByteArray& descriptor);
    bool setBlackboxFeederCode(int code);
    void logToSyslog(const QString& message, int result, const QString& detail, bool installResult);
    bool logEventToBlackbox(const QString& message, int result, const QString& detail, bool installResult);
    bool logEventIfReady(const QString& message, int result, const QString& detail, bool installResult);
    bool logToBlackbox(int c, const QString& text, const QString& guid, bool installResult, const QString& detail,
                       bool eventForm);
    int writeBlackboxRecord(int c, const QByteArray& piece, const QString& guid, int part, int parts, bool eventForm);
    void unregisterBlackboxFeeder();
    void terminateBlackboxLibrary();
    void freeDescriptions();

    int m_destinations = AuditTarget::kAll;
    bool m_ready = false;
    // The blackbox waits for its first record to be set up.
    bool m_blackboxPending = false;
    BbInitData* m_pCriticalBbInitData = nullptr;
    BbInitData* m_pWarningBbInitData = nullptr;
    BbInitData* m_pInfoBbInitData = nullptr;
    BbInitData* m_pComponentBbInitData = nullptr;
    BbInitData* m_pOnDemandBbInitData = nullptr;
    BbInitData* m_pServiceBbInitData = nullptr;
    BbInitData* m_pInstallerBbInitData = nullptr;
    QString m_guid;
    int m_classId = 0;
    int m_feederHandle = 0;
    bool m_syslogOpen = false;
    // One start of the blackbox library is held at a time, so the end in
    // cleanup balances it however often the set-up ran.
    bool m_libraryHeld = false;
    // Set by prepare until the first record's set-up takes it over.
    bool m_prepared = false;
    bool m_preparedStart = false;
    std::thread m_preparation;
    // Written once the thread's open has ended.
    int m_openedFd = -1;
};
