// The agent's pages on the controller simulator checked against the JSON
// schemas the agent uploaded there, by tests/service/rest/validatepages.py
// (python3-jsonschema, Debian's interpreter).
#pragma once

#include "controllersimulator.h"
#include "testsupport.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <string>

namespace orvtest {

// Cases of the page beside each uploaded schema whose store path holds
// "/schemastore/<language>/<stem>" (both languages); label names the page.
inline Json::Value schemaCasesOf(ControllerSimulator& sim, const Json::Value& page, const std::string& stem,
                                 const std::string& label)
{
    const Json::Value stores = sim.stores();
    Json::Value out(Json::arrayValue);
    for (const char* language : {"en", "jp"}) {
        const std::string prefix = std::string("/schemastore/") + language + "/" + stem;
        int found = 0;
        for (const std::string& path : stores.getMemberNames()) {
            if (path.find(prefix) == std::string::npos)
                continue;
            ++found;
            Json::Value c;
            c["label"] = label + " against " + path;
            c["schema"] = stores[path]["json"];
            c["page"] = page;
            out.append(c);
        }
        EXPECT_EQ(found, 1) << prefix;
    }
    return out;
}

// The validator's exit status (0: every page fits its schema); its report
// in `report`.
inline int validatePages(const Json::Value& cases, std::string& report)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cases.json"));
    EXPECT_TRUE(writeTextFile(path, QByteArray::fromStdString(Json::FastWriter().write(cases))));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {sourceDir() + QStringLiteral("/tests/service/rest/validatepages.py"), path});
    EXPECT_TRUE(python.waitForFinished(60000));
    report = python.readAllStandardOutput().toStdString() + python.readAllStandardError().toStdString();
    return python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
}

}  // namespace orvtest
