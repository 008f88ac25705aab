// The fixture of the program tests of the walk: the namespace cache
// fixture and the administrator's queue of an agent in mode
// AutoDeployReboot, with nicfw.zip in the repository, a depot whose install
// the fake package tool answers from a file of tests/data/esxcli.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "componentarchive.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace orvtest {

class NicQueueTest : public KoxInterfaceTest
{
protected:
    void queueTheNicUpdate(const char* installAnswer = "reboot.txt")
    {
        Json::Value main = dataFile("ORV.json");
        main["Mode"] = "AutoDeployReboot";
        sim->setAgentPage("redfish", "", main);
        setSettings(parseJson(R"({"EnableVmoQueuedUpdates": true, "RequestStatus": "Idle", "MessageID": ""})"));
        // No request of the management product: the administrator's queue.
        sim->setProductPage("redfish", "firmwaredriverbaselinesettings", Json::Value());
        const QByteArray zip = ComponentArchive().addDepot(QStringLiteral("nicdepot.zip")).bytes();
        ASSERT_TRUE(writeTextFile(QString::fromStdString(sim->repositoryDir() + "/nicfw.zip"), zip));
        FakeCall installed;
        installed.out = readTextFile(testDataDir() + "/esxcli/" + QString::fromLatin1(installAnswer));
        setEsxcliAnswers(QStringLiteral("software-component-apply"), QStringLiteral("nicdepot.zip"), {installed});
        Json::Value c = parseJson(R"({"Name": "NIC firmware", "Version": "1.0", "UpdatableBy": ["RuntimeAgent"],
                                      "Filename": "nicfw.zip", "ComponentUri": "nicfw.zip"})");
        c["SizeBytes"] = Json::Int64(zip.size());
        sim->setRepositoryComponent("1", c);
    }
};

}  // namespace orvtest
