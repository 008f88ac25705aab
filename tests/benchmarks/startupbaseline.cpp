// The baselines of the start-up benchmark. Built plain: the least a Qt
// program does when it starts, prints one line and fails. Built with
// ORV_STATUS_BASELINE: the start-up steps every command runs (the platform
// check, the crypto library, the migration and the database), then the
// requests of `orv -status` through the controller library alone, between
// one login and its logout; it prints nothing.
#include <QCoreApplication>

#include <cstdio>

#ifdef ORV_STATUS_BASELINE
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globalsystem.h"
#include "orv/migrationsequence.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/redfishclient.h"
#include "statusrequests.h"

#include <cstring>

namespace {

int statusRequests()
{
    CGlobal::detectSupportedController();
    if (CGlobal::loadOpenSsl() != 0)
        return 1;
    CMigrationSequence migration;
    migration.runAtStartup(QStringLiteral("-status"));
    CGlobal::initDatabase();
    redfish::Client client;
    if (client.SetServerName("local:") != 0 || client.Login(orvbench::kStatusUser, orvbench::kStatusPassword) != 0)
        return 1;
    zqsrv::HttpHeaders headers;
    headers.Add("X-MXLD-KOX-PROVIDER-ID", "ORV-PROVIDER");
    headers.Add("Content-Type", "application/json");
    for (const orvbench::StatusRequest& r : orvbench::kStatusRequests) {
        zqsrv::HttpResponse response;
        const size_t length = r.body ? std::strlen(r.body) : 0;
        if (client.Transaction(r.method, r.uri, r.body ? &headers : nullptr, r.body, length, &response) != 0)
            return 1;
    }
    return client.Logout() == 0 ? 0 : 1;
}

}  // namespace
#endif

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
#ifdef ORV_STATUS_BASELINE
    return statusRequests();
#else
    std::printf("%s is not a command.\n", argc > 1 ? argv[1] : "");
    return 1;
#endif
}
