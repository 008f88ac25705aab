/*
 * Holds a relative JSON path, which depends on the directory it is resolved against.
 */
#include "orv/agentfileconstants.h"

const QString kOrvJsonFile = QStringLiteral("../data/ORV.json");
