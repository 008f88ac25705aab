// The fixture of the engine run tests: the namespace cache against the
// controller simulator (KoxInterfaceTest), the crypto library for the input
// file, and a staging tree with the fake engine and an adapter over it.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "engine/zqdqmadapter.h"
#include "fakeengine.h"
#include "orv/globalcrypto.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>
#include <memory>

namespace orvtest {

class StagedEngineTest : public KoxInterfaceTest
{
protected:
    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        if (loadsCrypto()) {
            ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        }
        clearToolJournal();
    }
    // Without the crypto library nothing can be encrypted.
    virtual bool loadsCrypto() const { return true; }

    // A fresh staging tree with the fake engine of that naming, and an
    // adapter over it whose packages lie in source (the staging directory
    // when empty). Call it after any useTree: the adapter keeps the cache.
    void stage(bool debranded, bool offline = false, const QString& source = QString())
    {
        QDir(stagingDirectory()).removeRecursively();
        engine = std::make_unique<FakeEngine>(stagingDirectory(), debranded);
        ASSERT_TRUE(engine->layOut());
        const QString packages = source.isEmpty() ? stagingDirectory() : source;
        ASSERT_TRUE(QDir().mkpath(packages));
        dqm =
            std::make_unique<CZQDQMAdapter>(stagingDirectory(), packages, kox.get(), adapter.get(), offline, debranded);
    }
    static QString stagingDirectory() { return QStringLiteral("/tmp/stagingdirectory"); }

    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<CZQDQMAdapter> dqm;
};

}  // namespace orvtest
