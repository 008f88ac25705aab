// ServiceCommandChecks: what the service commands (register, deregister,
// start, stop) share: the service manager they cannot do without, and the
// request's state they decide by.
#pragma once

#include "commands/zqtoolsservicemanager.h"

#include <QString>

class CKOXInterface;

namespace ServiceCommandChecks {

// Throws "Uninitialized pointer of type CZQToolsServiceManagerSharedPtr"
// for a null manager.
void requireServiceManager(const CZQToolsServiceManagerSharedPtr& manager);

// "RequestStatus" of the Settings page and "IsSelfUpdate" of the agent's
// page, as the admission rules compare them (letter case ignored).
struct Request {
    QString status;
    bool isSelfUpdate = false;

    bool is(const QString& state) const;
    bool isPending() const;
    // A state that ends in "ing": something is being done.
    bool isUnderWay() const;
    // "Installing" while the agent updates itself.
    bool isSelfUpdateInstall() const;
};

// Throws the interface's error when a member cannot be read.
Request readRequest(CKOXInterface& koxInterface);

}  // namespace ServiceCommandChecks
