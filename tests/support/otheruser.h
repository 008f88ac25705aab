// Steps taken as another local user (uid and gid 65534, no supplementary
// groups): what such a user can plant before root's own call.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvtest {

constexpr unsigned int kOtherUid = 65534;

// Runs the shell script as that user; its exit status, or -1 when it could
// not run.
inline int runAsOtherUser(const QString& script)
{
    return QProcess::execute(QStringLiteral("setpriv"),
                             {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              script});
}

}  // namespace orvtest
