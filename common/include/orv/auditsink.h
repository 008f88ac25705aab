// Where the logger sends audit records: syslog and the controller's blackbox
// log live above this library, so start-up names the sink.
#pragma once

#include <QString>

// Which audit trails an audit event goes to (a mask).
namespace AuditTarget {
constexpr int kSyslog = 1;
constexpr int kBlackbox = 2;
constexpr int kAll = kSyslog | kBlackbox;
}  // namespace AuditTarget

// The result an audit record carries where it is no installation's outcome:
// the agent's own package skipped as up to date.
namespace AuditCode {
constexpr int kApplicationLog = 101;
}  // namespace AuditCode

class CAuditSink
{
public:
    virtual ~CAuditSink() = default;

    // destinations: an AuditTarget mask.
    virtual bool logEvent(const QString& message, int result, const QString& detail, bool installResult,
                          int destinations) = 0;
    // One buffer of log text for the blackbox code; true when it was taken.
    virtual bool sendBuffer(const QString& text, int code) = 0;
    virtual bool isReady() const = 0;
    // Told that records are on their way, so that a slow set-up can start
    // beside the command's own work; the records still go when sent.
    virtual void prepare() {}
};

namespace CGlobal {

// Makes the sink of a logger; called once per logger, when it first audits.
using AuditSinkFactory = CAuditSink* (*)();
void setAuditSinkFactory(AuditSinkFactory factory);
AuditSinkFactory auditSinkFactory();

}  // namespace CGlobal
