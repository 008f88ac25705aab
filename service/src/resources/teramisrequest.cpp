/*
 * Decides from the install state whether a request is copied and normalises its baseline text;
 * each function works on its argument alone, and a refused state leaves a warning in the log.
 */
#include "resources/teramisrequest.h"

#include "orv/log.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"

bool CTeramisRequest::copiesState(const QString& trState)
{
    if (kUpdateTaskStates.contains(trState, Qt::CaseInsensitive))
        return true;
    ORV_LOG_WARN(QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(trState));
    return false;
}

QString CTeramisRequest::uriBaseline(const QString& baselineUri)
{
    if (baselineUri.isEmpty() || baselineUri.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
        return kUriBaselineNone;
    return baselineUri;
}
