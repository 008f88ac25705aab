/*
 * Holds the relative path of the on-demand help text.
 */
#include "helpconstants.h"

const QString kOnDemandHelpFile = QStringLiteral("../data/OnDemandHelp.txt");
