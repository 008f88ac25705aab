// The fixture of the status report tests: the namespace cache fixture (real
// adapter and CKOXInterface against the simulator, the agent's pages of a
// fresh install), the registry beside the installed program, a staging
// directory of ours for the engine's registry, and the report made into a
// captured standard output and read back line by line.
#pragma once

#include "../resources/koxinterfacetest.h"
#include "orv/globalsafepath.h"
#include "orv/processstate.h"
#include "report/report.h"
#include "stdoutcapture.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <vector>

namespace orvtest {

class ReportTest : public KoxInterfaceTest
{
protected:
    static constexpr const char* kStaging = "/tmp/stagingdirectory";

    void SetUp() override
    {
        KoxInterfaceTest::SetUp();
        if (IsSkipped())
            return;
        // The agent's registry lies in ../data beside the executable.
        orvState().g_applicationDir.setPath(QStringLiteral("/opt/orv/bin"));
        ASSERT_TRUE(CGlobal::checkStagingDirectory(QString::fromLatin1(kStaging), true));
    }

    // The report printed on the console; fresh pages read for it.
    std::string report(bool zephranMode = false)
    {
        useTree(true);
        StdoutCapture out;
        CReport(kox.get(), adapter.get(), QString(), false).generate(zephranMode);
        return out.take();
    }

    // The report on the pages as the interface holds them now: its runtime
    // error ("" without one), what it printed into printed.
    std::string reportError(std::string& printed)
    {
        StdoutCapture out;
        std::string error;
        try {
            CReport(kox.get(), adapter.get(), QString(), false).generate(false);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        printed = out.take();
        return error;
    }

public:
    // The value of the line of that label, trailing blanks dropped; "<none>"
    // when no line has it.
    static std::string valueOf(const std::string& text, const std::string& label)
    {
        for (const std::string& line : lines(text)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos || colon < label.size() || line.compare(0, label.size(), label) != 0 ||
                line.find_first_not_of('.', label.size()) != colon)
                continue;
            std::string value = line.substr(colon + 2);
            value.erase(value.find_last_not_of(' ') + 1);
            return value;
        }
        return "<none>";
    }
    // Each line, a field line as "label: value" without the dots and the
    // trailing blanks.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        size_t from = 0;
        while (from < text.size()) {
            const size_t end = text.find('\n', from);
            out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        return out;
    }
    static std::vector<std::string> compactLines(const std::string& text)
    {
        std::vector<std::string> out;
        for (std::string line : lines(text)) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos && colon >= 40 && line[colon - 1] == '.') {
                std::string label = line.substr(0, colon);
                label.erase(label.find_last_not_of('.') + 1);
                std::string value = line.substr(colon + 2);
                value.erase(value.find_last_not_of(' ') + 1);
                line = label + ": " + value;
            }
            out.push_back(line);
        }
        return out;
    }

protected:
    // The engine's registry in the staging directory: one entry per
    // message name with its Message and Resolution.
    static void writeEngineRegistry(const Json::Value& messages)
    {
        Json::Value registry;
        registry["Messages"] = messages;
        ASSERT_TRUE(writeTextFile(QString::fromLatin1(kStaging) + QStringLiteral("/DQMRegistryEN.json"),
                                  QByteArray::fromStdString(registry.toStyledString())));
    }
    static Json::Value message(const std::string& text, const std::string& resolution)
    {
        Json::Value m;
        m["Message"] = text;
        m["Resolution"] = resolution;
        return m;
    }
    // AdditionalMessageIDs entries.
    static Json::Value entry(const std::string& id, const std::vector<std::string>& args)
    {
        Json::Value e;
        e["MessageID"] = id;
        e["MessageArgs"] = Json::Value(Json::arrayValue);
        for (const std::string& a : args)
            e["MessageArgs"].append(a);
        return e;
    }
    static Json::Value list(std::initializer_list<Json::Value> entries)
    {
        Json::Value l(Json::arrayValue);
        for (const Json::Value& e : entries)
            l.append(e);
        return l;
    }
};

}  // namespace orvtest
