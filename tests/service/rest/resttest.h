// The fixture of the REST client tests: the program's logger, a controller
// simulator reached through the real library, waits sped up through the
// process's clock, and helpers that read what the simulator recorded.
#pragma once

#include "controllersimulator.h"
#include "globalloggertest.h"
#include "testclock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvtest {

// A reply or journal body the test expects to be JSON.
inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
    return value;
}

constexpr const char* kSimUser = "Administrator";
constexpr const char* kSimPassword = "orvsim-password";

class RestTest : public GlobalLoggerTest
{
protected:
    void SetUp() override { startWith("{}"); }
    // The fixture with a simulator of this configuration.
    void startWith(const std::string& config)
    {
        GlobalLoggerTest::SetUp();
        if (IsSkipped())
            return;
        testClock = usePacedClock(100);
        sim = std::make_unique<ControllerSimulator>(config);
        ASSERT_TRUE(sim->running()) << sim->startError();
    }

    void script(const std::string& method, const std::string& uri, const std::vector<Json::Value>& answers)
    {
        Json::Value list(Json::arrayValue);
        for (const Json::Value& a : answers)
            list.append(a);
        sim->scriptRedfish(method, uri, list);
    }
    static Json::Value answer(int status, const std::string& body = std::string())
    {
        Json::Value a;
        a["status"] = status;
        a["body"] = body;
        return a;
    }
    static Json::Value raw(const std::string& bytes)
    {
        Json::Value a;
        a["raw"] = bytes;
        return a;
    }
    // A resource of the simulator's tree: GET answers body.
    void writeResource(const std::string& path, const std::string& body)
    {
        std::string dir = sim->dir() + "/tree";
        for (size_t from = 1; from <= path.size();) {
            const size_t to = path.find('/', from);
            const std::string segment = path.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (!segment.empty()) {
                dir += "/" + segment;
                QDir().mkpath(QString::fromStdString(dir));
            }
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
        writeTextFile(QString::fromStdString(dir + "/index.json"), QByteArray::fromStdString(body));
    }
    static std::string header(const Json::Value& entry, const std::string& name)
    {
        for (const Json::Value& pair : entry["headers"])
            if (QString::fromStdString(pair[0].asString()).compare(QString::fromStdString(name), Qt::CaseInsensitive) ==
                0)
                return pair[1].asString();
        return "<none>";
    }
    static std::vector<std::string> headerNames(const Json::Value& entry)
    {
        std::vector<std::string> names;
        for (const Json::Value& pair : entry["headers"])
            names.push_back(pair[0].asString());
        return names;
    }
    // Journal entries other than session logins and logouts.
    Json::Value requests()
    {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : sim->redfishJournal())
            if (e["uri"].asString().find("/SessionService/Sessions") == std::string::npos)
                out.append(e);
        return out;
    }
    int count(const std::string& method, const std::string& uri = std::string())
    {
        int n = 0;
        for (const Json::Value& e : sim->redfishJournal())
            n += e["method"].asString() == method && (uri.empty() || e["uri"].asString() == uri);
        return n;
    }
    int sessionCount(const char* what) { return sim->sessions()[what].asInt(); }
    // The pauses after failed REST attempts so far.
    int pauses() const { return testClock->count(CClock::Purpose::RestRetry); }
    // Every file the program logged to, together.
    static QByteArray allLogs()
    {
        QByteArray all;
        QDirIterator it(QStringLiteral("/opt/orv"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral(".log")) || path.contains(QStringLiteral("log")))
                all += readTextFile(path);
        }
        return all;
    }

    std::unique_ptr<ControllerSimulator> sim;
    // The clock in place; a test that puts another one there keeps it here.
    std::shared_ptr<PacedClock> testClock;
};

}  // namespace orvtest
