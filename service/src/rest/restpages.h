// What the page readers and writers share: the page names as they take
// them (the shared constants in lower case, compared exactly) and the pages'
// class checks.
#pragma once

#include "orv/chintent.h"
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

// The page class's check on any record: a record of another class is
// checked as a copy of the page's class.
template <class Page> bool passesPageCheck(const CHIntent& record)
{
    if (const auto* page = dynamic_cast<const Page*>(&record))
        return page->validate();
    Page copy;
    copy.assign(record);
    return copy.validate();
}
