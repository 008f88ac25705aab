// CInstallSetEntry: one accepted entry of an offline install set, in the
// order of the set.
#pragma once

#include <QList>
#include <QString>

struct CInstallSetEntry {
    QString fileName;
    QString executionParameters;
    // Seconds to wait after the component; 0 for none.
    int waitTimeSeconds = 0;
};

using InstallSetEntries = QList<CInstallSetEntry>;
