// The fake engine log collection script (tests/service/engine/gatherlogs.sh)
// installed where the program looks for it, and steered through the fake
// tools' directory: the size and name of the archive it writes, and whether
// it prints the name.
#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace orvtest {

class GatherLogsFake
{
public:
    GatherLogsFake()
    {
        const QString d = qEnvironmentVariable("ORV_FAKE_DIR");
        m_dir = d.isEmpty() ? QStringLiteral("/tmp/orv-fake") : d;
        QDir().mkpath(m_dir);
        for (const char* name : {"gatherlogs.size", "gatherlogs.name", "gatherlogs.silent", "gatherlogs.archive"})
            QFile::remove(m_dir + QLatin1Char('/') + QLatin1String(name));
    }

    // The script as "gatherlogs.sh" in the folder, executable.
    static bool installInto(const QString& folder)
    {
        const QString target = folder + QStringLiteral("/gatherlogs.sh");
        QDir().mkpath(folder);
        QFile::remove(target);
        return QFile::copy(sourceDir() + QStringLiteral("/tests/service/engine/gatherlogs.sh"), target) &&
               QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }

    void setSize(qint64 bytes) { writeTextFile(path("gatherlogs.size"), QByteArray::number(bytes)); }
    void setName(const QString& name) { writeTextFile(path("gatherlogs.name"), name.toUtf8()); }
    void setSilent(bool silent)
    {
        if (silent)
            writeTextFile(path("gatherlogs.silent"), QByteArray());
        else
            QFile::remove(path("gatherlogs.silent"));
    }
    // What the last run wrote.
    QByteArray archive() const { return readTextFile(path("gatherlogs.archive")); }

private:
    QString path(const char* name) const { return m_dir + QLatin1Char('/') + QLatin1String(name); }

    QString m_dir;
};

}  // namespace orvtest
