// The fixture of the status commands' tests with the shipped program: the
// program test's controller with a stored login, the agent's registry in the
// sandbox's data folder, and the golden files of standard output.
#pragma once

#include "../app/ondemandtest.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>
#include <string>

namespace orvtest {

class StatusProgramTest : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        // The controller takes only the stored pair from now on.
        const ProgramRun set =
            runOrv({QStringLiteral("-set vmousername=operator vmopassword=") + QString::fromLatin1(kPassword)});
        ASSERT_TRUE(set.out.contains(QStringLiteral("Successfully saved Vmo credentials."))) << set.out.toStdString();
    }

    // What standard output must hold, byte for byte.
    static std::string golden(const char* name)
    {
        return readTextFile(sourceDir() + QStringLiteral("/tests/data/report/") + QLatin1String(name)).toStdString();
    }

    // An inventory page with members changed.
    static Json::Value inventory(const char* json) { return parseJson(json); }
};

}  // namespace orvtest
