/*
 * Holds the text shown for secrets and patterns for picking out values.
 */
#include "orv/baseconstants.h"

const QString kSecretMask = QStringLiteral("<********>");
// The class [ps]+ takes in both http and https.
const QString kUrlCredentialsRegex = QStringLiteral("htt[ps]+://.*:.*@.*");
const QString kProductNameRegex = QStringLiteral("Product Name: *(.+)");
const QString kServerVorRegex = QStringLiteral("(Vor\\s*\\d+)");
