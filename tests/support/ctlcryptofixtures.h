// Shared by the controller library's crypto and credential tests: the
// certificate and key fixtures (made by the build, see tests/CMakeLists.txt),
// the independent results of python3-cryptography, and the library's debug
// log.
#pragma once

#include "debuglogcapture.h"
#include "orvctl/fixedpaths.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <string>
#include <vector>

namespace orvtest {

constexpr char kFixturePassword[] = "fixture-pass";

inline QString ctlCryptoScript(const QString& name)
{
    return sourceDir() + "/tests/controllerlib/crypto/" + name;
}

// The fixture directory in the build tree, which the build makes from
// makefixtures.py (again whenever the script changes). Empty when the build
// has not made it.
inline QString ctlCryptoFixtureDir()
{
    const QString dir = QStringLiteral(ORV_CTL_CRYPTO_FIXTURE_DIR);
    return QFileInfo::exists(dir + "/stamp") ? dir : QString();
}

inline QByteArray ctlFixture(const QString& name)
{
    return readTextFile(ctlCryptoFixtureDir() + "/" + name);
}

inline QString ctlFixturePath(const QString& name)
{
    return ctlCryptoFixtureDir() + "/" + name;
}

inline QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

inline QByteArray bytesOf(const QString& hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// One run of the oracle for a list of operations; an empty list on failure.
inline QJsonArray oracle(const QJsonArray& operations)
{
    const ToolRun run = runTool("/usr/bin/python3", {ctlCryptoScript("cryptooracle.py")},
                                QJsonDocument(operations).toJson(QJsonDocument::Compact));
    if (run.rc != 0)
        return QJsonArray{QString::fromUtf8(run.err)};
    return QJsonDocument::fromJson(run.out).array();
}

// The test CA vouches for the controller certificates it signed; false
// without fixtures.
inline bool trustTestCaForController()
{
    return !ctlCryptoFixtureDir().isEmpty() && writeTextFile(zqsrv::kVmoCaFile, ctlFixture("ca.pem"));
}

// The simulator state of a generation 5 controller with the certificate of
// the fixture stem and the test CA for client certificates; extra: more
// state keys ("key": value, ...).
inline std::string secureControllerState(const std::string& stem, const std::string& extra = "")
{
    const auto path = [](const std::string& name) {
        return ctlFixturePath(QString::fromStdString(name)).toStdString();
    };
    return R"({"generation": 5, "fw_major": 1, "fw_minor": 50, "certificate": ")" + path(stem + ".der") +
           R"(", "certificate_key": ")" + path(stem + ".plainkey.pem") + R"(", "client_ca": ")" + path("ca.pem") +
           "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

}  // namespace orvtest
