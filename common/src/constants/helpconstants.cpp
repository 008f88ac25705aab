/*
 * Holds the help text's relative path and the product name and notice.
 */
#include "orv/helpconstants.h"

const QString kOnDemandHelpFile = QStringLiteral("../data/OnDemandHelp.txt");
const QString kProductName = QStringLiteral("Integrated Orvane");
const QString kProductNotice = QStringLiteral("(C) Copyright ZYN Development Company. All rights reserved.");
