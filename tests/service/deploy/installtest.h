// The fixture of the deploy tests on the engine path: the verification
// fixture's staged baseline (the fake engine and a staged component that
// the inventory names), a request that waits for its deployment, and the
// install-details report the fake engine's run leaves, made from the
// staged-deploy sample with the node code the test chooses.
#pragma once

#include "verifytest.h"

#include "orv/processstate.h"

namespace orvtest {

class InstallTest : public VerifyTest
{
protected:
    // Staged, not yet installed.
    void staged(bool debranded = false, const char* operationMode = "Online")
    {
        deployed(debranded, "Staged");
        Json::Value settings;
        settings["RequestStatus"] = "Staged";
        settings["SaveLogs"] = false;
        settings["OperationMode"] = operationMode;
        settings["WaitTimeInSeconds"] = 0;
        setSettings(settings);
        kox->reloadNamespaces(true, true, true, true);
    }
    // The run leaves an install-details report with this node code; no
    // code leaves none.
    void engineEnds(int nodeCode)
    {
        leaveInstallDetails(*engine, nodeCode);
        // The verification right after the deploy finds nothing left.
        verificationNeeds({});
    }
    // DEPLOY (or DEPLOYREBOOT) as the factory builds it; what it printed
    // and logged.
    int deploy(bool zephranMode = false, int command = CommandIndex::kDeploy)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, zephranMode, false, false);
        HIntentList parameters;
        return build(factory, command, parameters);
    }
    static QString resultsFile() { return orvState().g_logDir.filePath(QStringLiteral("logs/orv_deploy_results.txt")); }

public:
    // The staged-deploy sample with this node code, a component of it named
    // as the staged one (the name in the sample, then the staged name), for
    // the engine's run to leave.
    static void leaveInstallDetails(FakeEngine& fake, int nodeCode, const QByteArray& sampleName = QByteArray(),
                                    const QByteArray& stagedName = QByteArray())
    {
        QByteArray report = readTextFile(sourceDir() + QStringLiteral("/tests/data/engine/installdetails_staged.xml"));
        report.replace("<NodeReturnCode>1</NodeReturnCode>",
                       "<NodeReturnCode>" + QByteArray::number(nodeCode) + "</NodeReturnCode>");
        if (!sampleName.isEmpty())
            report.replace(sampleName, stagedName);
        const QString path = QStringLiteral("/tmp/reports/installdetails.xml");
        ASSERT_TRUE(writeTextFile(path, report));
        fake.setInstallDetails(path);
    }
};

}  // namespace orvtest
