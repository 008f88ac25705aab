#include "orv/helpconstants.h"

const QString kOnDemandHelpFile = QStringLiteral("../data/OnDemandHelp.txt");
