/*
 * Holds a relative path, which depends on the directory it is resolved against.
 */
#include "orv/tasksettingsfileconstants.h"

const QString kOrvTaskSettingsFile = QStringLiteral("../data/ORVTasksettings.json");
