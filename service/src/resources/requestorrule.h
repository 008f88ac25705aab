// COperationRequestorRule: who the agent's current request belongs to, from
// the management product's baseline settings page. The management product
// takes a request over when it asks for one ("Pending") or drives the
// controller's queue; it gives it back when its page is gone or it withdraws
// ("Uninitialized"). Nobody else takes a request from it.
#pragma once

#include <QString>

#include <optional>

class COperationRequestorRule
{
public:
    struct Input {
        // "OperationRequestor" of the agent's main page.
        QString requestor;
        // The last read of the management product's page succeeded.
        bool pagePresent = false;
        // "State" of the page's "InstallState" (empty when that has none);
        // none when the page has no "InstallState".
        std::optional<QString> state;
        // The page's "EnableVmoQueuedUpdates"; false when missing.
        bool queuedUpdates = false;
    };

    struct Decision {
        // The requestor to write to the main page; none: nothing to write.
        std::optional<QString> requestor;
        // After that write, whatever it returned, reset the agent's request
        // to idle (CKOXInterface::resetRequest).
        bool resetRequest = false;
    };

    // States and requestors compare without regard to case. Logs "Unable to
    // read from zqserversettings" for a present page without "InstallState",
    // "state is  %1" for one with it, and the queue flag's line when that
    // decides. Without the page, its last contents say nothing: only a
    // request of the management product changes hands then.
    static Decision decide(const Input& input);
};
