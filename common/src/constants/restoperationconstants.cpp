/*
 * Names the REST operations, with the same texts as the kRestTool constants in
 * controllerconstants.cpp.
 */
#include "orv/restoperationconstants.h"

const QString kRedfishOpRawPost = QStringLiteral("rawpost");
const QString kRedfishOpRawGet = QStringLiteral("rawget");
const QString kRedfishOpRawPatch = QStringLiteral("rawpatch");
const QString kRedfishOpRawDelete = QStringLiteral("rawdelete");
const QString kRedfishOpRawPut = QStringLiteral("rawput");
const QString kRedfishOpDownloadComp = QStringLiteral("downloadcomp");
const QString kRedfishOpZqGooey = QStringLiteral("zqgooey");
// "Vmo 5 version 2.78" gives "5" and "2.78"; two decimals are required.
const QString kVmoVersionRegex = QStringLiteral("Vmo ([45]) version ([0-9]+\\.[0-9][0-9])");
