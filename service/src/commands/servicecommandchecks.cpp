/*
 * Reads the request's status and the self-update flag in one go and answers questions about that
 * snapshot; a Request does not follow later changes.
 */
#include "commands/servicecommandchecks.h"

#include "orv/controllerconstants.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <stdexcept>

namespace ServiceCommandChecks {

void requireServiceManager(const CZQToolsServiceManagerSharedPtr& manager)
{
    if (!manager)
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
}

bool Request::is(const QString& state) const
{
    return sameText(status, state);
}

bool Request::isPending() const
{
    return is(kRequestStatePending);
}

bool Request::isUnderWay() const
{
    // Goes by the ending and not by a list: "Installing" matches, and so does a pending state, so
    // callers that mean real work also ask isPending().
    return status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

bool Request::isSelfUpdateInstall() const
{
    return isSelfUpdate && is(kRequestStateInstalling);
}

Request readRequest(CKOXInterface& koxInterface)
{
    Request request;
    request.status = koxInterface.getString(kNsSettings, SettingsMembers::kRequestStatus);
    request.isSelfUpdate = koxInterface.getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
    return request;
}

}  // namespace ServiceCommandChecks
