// The TLS socket's trust store against the simulator's HTTPS listener: a
// large bundle (SSL_CERT_FILE) is indexed and only read whole when a chain
// asks for a subject the index cannot give; bundles the index does not take
// (damaged, empty, missing, with blocks of other kinds) are loaded as the
// TLS library loads them, with what that load trusts.
#include "fileopens.h"
#include "httpsfixture.h"
#include "orvctl/errors.h"
#include "orvctl/netsocket.h"
#include "testsupport.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace zqsrv;

namespace {

const char kBundle[] = "/tmp/trust-bundle.pem";

// The PEM blocks of a file, each with its line end.
QList<QByteArray> blocks(const QByteArray& text)
{
    QList<QByteArray> out;
    const QByteArray end = "-----END CERTIFICATE-----\n";
    for (int at = 0, next; (next = text.indexOf(end, at)) >= 0; at = next + end.size())
        out.append(text.mid(text.indexOf("-----BEGIN", at), next + end.size() - text.indexOf("-----BEGIN", at)));
    return out;
}

class TrustStore : public orvtest::HttpsListenerTest
{
protected:
    void SetUp() override
    {
        orvtest::HttpsListenerTest::SetUp();
        testCa_ = orvtest::readTextFile(QString::fromStdString(orvtest::ControllerSimulator::httpsCaFile()));
        system_ = blocks(orvtest::readTextFile(QStringLiteral("/etc/ssl/certs/ca-certificates.crt")));
        ASSERT_FALSE(testCa_.isEmpty());
        ASSERT_GT(system_.size(), 50) << "the system's CA bundle";
    }

    // The system's certificates with these blocks in their middle.
    QByteArray manyAround(const QByteArray& middle) const
    {
        QByteArray text;
        for (int i = 0; i < system_.size(); ++i)
            text += (i == system_.size() / 2 ? middle : QByteArray()) + system_[i];
        return text;
    }
    // Writes the bundle, trusts it and watches it.
    void trust(const QByteArray& text)
    {
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(kBundle), text));
        ::setenv("SSL_CERT_FILE", kBundle, 1);
        opens_.reset(new orvtest::FileOpens(kBundle));
        ASSERT_TRUE(opens_->watching());
    }
    // A connection of this socket to the listener presenting certificate.
    int connect(NetSocket& socket, const char* certificate)
    {
        setState(std::string(R"({"https_certificate": ")") + certificate + "\"}");
        const int rc = socket->Connect("localhost", uint32_t(port()), true, nullptr);
        socket->Close();
        return rc;
    }
    int bundleOpens() { return opens_->count(); }

    QByteArray testCa_;
    QList<QByteArray> system_;

private:
    std::unique_ptr<orvtest::FileOpens> opens_;
};

// A CA certificate of this subject and a key of its own, made by the
// openssl tool; empty when it fails.
QByteArray otherCaNamed(const QString& subject)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), QStringLiteral("/tmp/other-ca.key"), QStringLiteral("-subj"), subject,
                QStringLiteral("-days"), QStringLiteral("30")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QByteArray();
    return tool.readAllStandardOutput();
}

}  // namespace

// The test CA among the system's certificates: the chain verifies, by name
// as before, and the bundle is read once and never loaded whole.
TEST_F(TrustStore, TheIssuingCaAmongManyOthersVerifiesWithoutTheWholeLoad)
{
    trust(manyAround(testCa_));
    NetSocket socket;
    EXPECT_EQ(connect(socket, "localhost"), kNoError);
    EXPECT_EQ(connect(socket, "otherhost"), kCertificateNameMismatch);
    EXPECT_EQ(bundleOpens(), 1);
    // A second socket has a context, and a read, of its own.
    NetSocket second;
    EXPECT_EQ(connect(second, "localhost"), kNoError);
    EXPECT_EQ(bundleOpens(), 1);
}

// A bundle rewritten with text of the same size (the test CA's subject one
// letter off) is the new text for the next context, and the old text again
// after it; a context made before keeps what it was made with, and each
// bundle file is its own.
TEST_F(TrustStore, ABundleRewrittenToTheSameSizeIsTakenAsItNowReads)
{
    const QByteArray begin = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray end = "-----END CERTIFICATE-----\n";
    ASSERT_TRUE(testCa_.startsWith(begin) && testCa_.endsWith(end));
    QByteArray der = QByteArray::fromBase64(testCa_.mid(begin.size(), testCa_.size() - begin.size() - end.size()));
    const int subject = der.lastIndexOf("Orv Test CA");
    ASSERT_GT(subject, 0);
    der[subject + 10] = 'B';
    const QByteArray base64 = der.toBase64();
    QByteArray renamed = begin;
    for (int at = 0; at < base64.size(); at += 64)
        renamed += base64.mid(at, 64) + "\n";
    renamed += end;
    ASSERT_EQ(renamed.size(), testCa_.size());

    const QByteArray good = manyAround(testCa_);
    trust(good);
    NetSocket before;
    EXPECT_EQ(connect(before, "localhost"), kNoError);
    trust(manyAround(renamed));
    ASSERT_EQ(manyAround(renamed).size(), good.size());
    NetSocket after;
    EXPECT_EQ(connect(after, "localhost"), kCannotValidateChain);
    EXPECT_EQ(connect(before, "localhost"), kNoError);
    trust(good);
    NetSocket again;
    EXPECT_EQ(connect(again, "localhost"), kNoError);
    // Another file, without the test CA, between two contexts of this one.
    ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    NetSocket system;
    EXPECT_EQ(connect(system, "localhost"), kCannotValidateChain);
    ::setenv("SSL_CERT_FILE", kBundle, 1);
    NetSocket last;
    EXPECT_EQ(connect(last, "localhost"), kNoError);
}

// An issuer the bundle does not hold: the whole bundle is loaded for it and
// the server is still refused; the same context then verifies the test
// CA's chain from the whole load, which the library made without the index.
TEST_F(TrustStore, AnIssuerOutsideTheBundleIsRefusedAfterTheWholeLoadThatStillVerifies)
{
    trust(manyAround(testCa_));
    NetSocket socket;
    EXPECT_EQ(connect(socket, "untrusted"), kCannotValidateChain);
    EXPECT_EQ(bundleOpens(), 2) << "the index's read and the whole load";
    EXPECT_EQ(connect(socket, "localhost"), kNoError);
    EXPECT_EQ(connect(socket, "untrusted"), kCannotValidateChain);
    EXPECT_EQ(bundleOpens(), 0);
}

// Certificates of one subject are all taken: the chain's issuer comes after
// another CA of the same name (other case and spacing, equal to the
// library's comparison) and a key of its own.
TEST_F(TrustStore, EveryCertificateOfTheAskedSubjectIsTaken)
{
    const QByteArray decoy = otherCaNamed(QStringLiteral("/O=ORV  test/CN=orv test ca"));
    ASSERT_FALSE(decoy.isEmpty());
    trust(manyAround(decoy + testCa_));
    NetSocket socket;
    EXPECT_EQ(connect(socket, "localhost"), kNoError);
    EXPECT_EQ(bundleOpens(), 1);
}

// A damaged block anywhere makes the library's own load trust nothing of
// the bundle: so it stays, whether the damage is in the text, in the DER
// or in an object identifier of an otherwise sound certificate.
TEST_F(TrustStore, ABundleWithADamagedBlockTrustsNothingOfItAsBefore)
{
    QByteArray text = system_[0];
    text[40] = '*';
    trust(manyAround(text) + testCa_);
    NetSocket socket;
    EXPECT_EQ(connect(socket, "localhost"), kCannotValidateChain);

    trust(manyAround("-----BEGIN CERTIFICATE-----\nMAMCAQUwAwIBBQ==\n-----END CERTIFICATE-----\n") + testCa_);
    NetSocket garbage;
    EXPECT_EQ(connect(garbage, "localhost"), kCannotValidateChain);

    // An RSA signature's object identifier whose last byte is made to go on.
    const QByteArray rsa("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01", 10);
    QByteArray der;
    int oid = -1;
    for (int i = 0; i < system_.size() && oid < 0; ++i) {
        der = QByteArray::fromBase64(system_[i].mid(28, system_[i].size() - 28 - 26));
        oid = der.indexOf(rsa);
    }
    ASSERT_GT(oid, 0);
    der[oid + 10] = char(uchar(der[oid + 10]) | 0x80);
    trust(manyAround("-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n") + testCa_);
    NetSocket broken;
    EXPECT_EQ(connect(broken, "localhost"), kCannotValidateChain);

    // The same without the damage verifies.
    trust(manyAround(testCa_));
    NetSocket sound;
    EXPECT_EQ(connect(sound, "localhost"), kNoError);
}

// Blocks the index does not take but the library's load skips: the bundle
// is loaded whole when the context is made, and its CA verifies.
TEST_F(TrustStore, ABundleWithOtherBlocksIsLoadedWholeAndVerifies)
{
    trust(manyAround("-----BEGIN ORV NOTE-----\nAAAA\n-----END ORV NOTE-----\nnot PEM at all\n") + testCa_);
    NetSocket socket;
    EXPECT_EQ(connect(socket, "localhost"), kNoError);
    EXPECT_EQ(bundleOpens(), 2) << "the index's read and the library's load";
    EXPECT_EQ(connect(socket, "untrusted"), kCannotValidateChain);
    EXPECT_EQ(bundleOpens(), 0);
}

// An empty bundle, one of text only and a missing file trust nothing, as
// before; the system's own directory is still asked.
TEST_F(TrustStore, EmptyTextOnlyAndMissingBundlesTrustNothing)
{
    trust(QByteArray());
    NetSocket empty;
    EXPECT_EQ(connect(empty, "localhost"), kCannotValidateChain);

    trust("no certificate here\n");
    NetSocket text;
    EXPECT_EQ(connect(text, "localhost"), kCannotValidateChain);

    ::setenv("SSL_CERT_FILE", "/tmp/no-such-bundle.pem", 1);
    NetSocket missing;
    EXPECT_EQ(connect(missing, "localhost"), kCannotValidateChain);
}
