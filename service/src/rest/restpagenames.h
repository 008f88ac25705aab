// Page names as the page readers and writers take them: the shared
// constants in lower case, compared exactly.
#pragma once

#include "orv/controllerconstants.h"

#include <QString>

namespace RestPageNames {

inline const QString& serverSettings()
{
    static const QString name = kNsZqServerSettings.toLower();
    return name;
}

inline const QString& settings()
{
    static const QString name = kNsSettings.toLower();
    return name;
}

inline const QString& systemInventory()
{
    static const QString name = kNsSystemInventory.toLower();
    return name;
}

}  // namespace RestPageNames
