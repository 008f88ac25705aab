#include "app/controllerloghook.h"
#include "audit/auditlog.h"
#include "orv/auditsink.h"
#include "orv/orvversion.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>

namespace {

// The command word of the first argument ("-status vmopassword=x" gives
// "STATUS"), never the rest: that may hold a password.
QByteArray commandWord(const QString& argument)
{
    QString word = argument.trimmed();
    if (word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1Char('/')))
        word.remove(0, 1);
    int end = 0;
    while (end < word.size() && (word.at(end).isLetter() || word.at(end) == QLatin1Char('?')))
        ++end;
    word.truncate(end);
    return word.isEmpty() ? QByteArrayLiteral("This command") : word.toUpper().toUtf8();
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    CGlobal::setAuditSinkFactory([]() -> CAuditSink* { return new CAuditLog; });
    CControllerLogHook::install();
    std::printf("ORV Version: %s\n", kOrvVersion);
    // Start-up, the service loop and the command executors are not built yet:
    // say so and fail, so that nothing reads as done.
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first.trimmed().isEmpty() || first.contains(QLatin1String("/svc"))) {
        std::printf("The ORV service is not available in this build of ORV.\n");
        return 1;
    }
    std::printf("%s is not available in this build of ORV.\n", commandWord(first).constData());
    return 1;
}
