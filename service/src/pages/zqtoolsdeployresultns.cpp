/*
 * Gives the deploy results record its class name on construction.
 */
#include "pages/zqtoolsdeployresultns.h"

CZQToolsDeployResultNS::CZQToolsDeployResultNS()
{
    setClassName(QStringLiteral("CZQToolsDeployResultNS"));
}

CZQToolsDeployResultNS::~CZQToolsDeployResultNS() {}
