// A test with its own controller simulator whose HTTPS listener is on, and
// the test CA as the only extra trusted authority (SSL_CERT_FILE). Client
// certificates come from the crypto fixtures as processed kind 8 records.
#pragma once

#include "controllersimulator.h"
#include "ctlcryptofixtures.h"
#include "orvctl/credentials.h"
#include "orvctl/crypto.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvtest {

class HttpsListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(zqsrv::crypto::Initialize(), 0);
        const std::string ca = ControllerSimulator::httpsCaFile();
        ASSERT_FALSE(ca.empty());
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
        sim_.reset(new ControllerSimulator(R"({"https": {}})"));
        ASSERT_TRUE(sim_->running()) << sim_->startError();
        port_ = sim_->httpsPort();
        ASSERT_GT(port_, 0);
        zqsrv::InitCredentials(certificate_);
    }
    void TearDown() override { zqsrv::FreeCredentials(certificate_); }

    ControllerSimulator& sim() { return *sim_; }
    int port() const { return port_; }
    // "https://HOST:PORT" followed by path.
    std::string url(const std::string& host = "localhost", const std::string& path = "") const
    {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }
    void setState(const std::string& json) { sim_->command(R"({"cmd": "set", "state": )" + json + "}"); }

    // A processed kind 8 record for the fixture certificate stem (its key
    // file is stem.key.pem); null when it does not load.
    const zqsrv::Credentials* clientCertificate(const std::string& stem)
    {
        zqsrv::FreeCredentials(certificate_);
        const QByteArray cert = ctlFixturePath(QString::fromStdString(stem + ".pem")).toUtf8();
        const QByteArray key = ctlFixturePath(QString::fromStdString(stem + ".key.pem")).toUtf8();
        zqsrv::Credentials files;
        zqsrv::InitCredentials(files);
        files.CredentialType = zqsrv::kCredentialCertificateFiles;
        files.Certificate.CertificateFile = cert.constData();
        files.Certificate.KeyFile = key.constData();
        files.Certificate.KeyPassword = kFixturePassword;
        return zqsrv::ProcessCredentials(files, certificate_) == 0 ? &certificate_ : nullptr;
    }

private:
    std::unique_ptr<ControllerSimulator> sim_;
    int port_ = 0;
    zqsrv::Credentials certificate_;
};

}  // namespace orvtest
