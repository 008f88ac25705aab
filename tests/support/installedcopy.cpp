/*
 * Replaces the running test process with a copy of its own binary under /opt/orv/bin, keeping the
 * other arguments. On success the call doesn't return.
 */
#include "installedcopy.h"

#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace orvtest {

void runFromInstallDirectory(char** argv)
{
    if (!inSandbox())
        return;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString directory = QStringLiteral("/opt/orv/bin/");
    // The copy runs this function again after execv; the prefix check ends it there.
    if (self.isEmpty() || self.startsWith(directory))
        return;
    const QString copy = directory + QFileInfo(self).fileName();
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(copy);
    if (!QFile::copy(self, copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "cannot copy %s to %s\n", qPrintable(self), qPrintable(copy));
        return;
    }
    const QByteArray path = copy.toLocal8Bit();
    char* const name = argv[0];
    argv[0] = const_cast<char*>(path.constData());
    ::execv(path.constData(), argv);
    std::perror("execv");
    // path dies with this function, so argv[0] must not keep pointing into it.
    argv[0] = name;
}

}  // namespace orvtest
