#include "app/controllerloghook.h"
#include "audit/auditlog.h"
#include "orv/auditsink.h"
#include "orv/orvversion.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    CGlobal::setAuditSinkFactory([]() -> CAuditSink* { return new CAuditLog; });
    CControllerLogHook::install();
    std::printf("ORV Version: %s\n", kOrvVersion);
    return 0;
}
