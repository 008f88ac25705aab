// Steps of the controller credentials store, each run in a process of its
// own: the store tests need every process to start with nothing loaded.
//
//   credentialstep OPERATION [ARGUMENTS] [OPERATION [ARGUMENTS]] ...
//
// Operations, run in order on one adapter: reload, load, loadkeys,
// storekey, credentials USER PASSWORD, passwordfile USER FILE (the password
// read from FILE), certificate PATH KEYPATH KEYPASSWORD,
// removecredentials, removecertificate, get (one REST GET of the service
// root), sql STATEMENT (the sqlite3 tool on the database, while this
// process holds it open). Each prints "OPERATION<TAB>RESULT"; "held" prints the user name and
// password the adapter holds as "held-user" and "held-password" lines.
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globallogging.h"
#include "orv/restoperationconstants.h"
#include "rest/koxadapter.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

void print(const QString& name, const QString& value)
{
    std::printf("%s\t%s\n", name.toUtf8().constData(), value.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    CGlobal::initLogging(QStringLiteral("orv"));
    if (CGlobal::loadOpenSsl() != 0 || CGlobal::initDatabase() != 0)
        return 2;
    // Start-up's own lines stay apart from the results.
    std::fflush(stdout);
    std::printf("\n");
    int status = 0;
    {
        CKOXAdapter adapter(QStringLiteral("/opt/orv/bin"), false, true);
        int i = 0;
        auto next = [&]() { return i < args.size() ? args[i++] : QString(); };
        while (i < args.size()) {
            const QString op = next();
            int result = -1;
            if (op == "reload") {
                result = adapter.reloadVmoCredentials();
            } else if (op == "load") {
                result = adapter.loadVmoCredentials(true);
            } else if (op == "loadkeys") {
                result = adapter.loadVmoCredentials(false);
            } else if (op == "storekey") {
                result = adapter.storeEncryptionKey();
            } else if (op == "credentials") {
                const QString user = next();
                result = adapter.updateVmoCredentials(user, next());
            } else if (op == "passwordfile") {
                const QString user = next();
                QFile file(next());
                file.open(QIODevice::ReadOnly);
                result = adapter.updateVmoCredentials(user, QString::fromUtf8(file.readAll()));
            } else if (op == "certificate") {
                const QString path = next();
                const QString keyPath = next();
                result = adapter.updateVmoCertificate(path, keyPath, next());
            } else if (op == "removecredentials") {
                result = adapter.removeVmoCredentials();
            } else if (op == "removecertificate") {
                result = adapter.removeVmoCertificate();
            } else if (op == "sql") {
                result =
                    QProcess::execute(QStringLiteral("sqlite3"),
                                      {QStringLiteral("-batch"), QStringLiteral("/opt/orv/vital/orv.pdb"), next()});
            } else if (op == "get") {
                QByteArray output;
                result =
                    adapter.executeRedfishCall(kRedfishOpRawGet, QStringLiteral("/redfish/v1/"), output, QString());
            } else if (op == "held") {
                QString user, password;
                adapter.getVmoCredentials(user, password);
                print(QStringLiteral("held-user"), user);
                print(QStringLiteral("held-password"), password);
                continue;
            } else {
                print(QStringLiteral("unknown"), op);
                status = 2;
                break;
            }
            print(op, QString::number(result));
        }
    }
    CGlobal::releaseGlobalLogger();
    return status;
}
