// Signature files made and checked with the openssl tool, verified through
// the bound crypto library.
#include "compsigfile.h"
#include "cryptotesthelpers.h"
#include "orv/globalcrypto.h"
#include "platform/opensslfunctions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const QByteArray kMarker = orvtest::kImageMarker;

class Signature : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvtest::startProgramLog();
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"private.pem", "NEWVMO5.pem", "VMO5.rsa"})
            ASSERT_TRUE(QFile::exists(key(name))) << name;
    }

    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    // The key pair is made once per build (see tests/CMakeLists.txt).
    static QString key(const QString& name) { return QStringLiteral(ORV_TEST_KEY_DIR "/") + name; }

    // A signature file over signedPart + the file's first `covered` bytes,
    // with `padHeader` filler bytes in the header before the marker; the
    // tool agrees that it verifies.
    void makeSignatureFile(const QString& file, const QByteArray& signedPart, int padHeader = 0, qint64 covered = -1)
    {
        ASSERT_TRUE(orvtest::writeCompsig(file, path("component.sig"), key("private.pem"), signedPart, padHeader,
                                          covered, key("NEWVMO5.pem")));
    }

    bool verify(const QString& file, bool spki = true)
    {
        return CGlobal::verifyHasSignature(file, path("component.sig"), spki ? key("NEWVMO5.pem") : key("VMO5.rsa"),
                                           spki);
    }

    void flipByte(const QString& file, qint64 offset)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset));
        char c;
        ASSERT_TRUE(f.getChar(&c));
        ASSERT_TRUE(f.seek(offset));
        ASSERT_TRUE(f.putChar(char(c ^ 0x40)));
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(Signature, ValidSignatureWithEitherKeyForm)
{
    orvtest::writeTextFile(path("hashlist.txt"), orvtest::randomBytes(40000));
    const QByteArray signedPart = kMarker + orvtest::randomBytes(2500);
    makeSignatureFile(path("hashlist.txt"), signedPart);
    EXPECT_TRUE(verify(path("hashlist.txt"), true));
    EXPECT_TRUE(verify(path("hashlist.txt"), false));
    // Each form read with the other reader fails.
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("hashlist.txt"), path("component.sig"), key("VMO5.rsa"), true));
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("hashlist.txt"), path("component.sig"), key("NEWVMO5.pem"), false));
    EXPECT_TRUE(orvtest::programLog().contains("Inside verifyHasSignature: filetobeverified=[" + path("hashlist.txt")));
}

TEST_F(Signature, AnyChangedByteIsCaught)
{
    orvtest::writeTextFile(path("hashlist.txt"), orvtest::randomBytes(20000));
    makeSignatureFile(path("hashlist.txt"), kMarker + orvtest::randomBytes(100));
    const qint64 sigSize = QFileInfo(path("component.sig")).size();
    for (qint64 offset : {sigSize - 100 - 8, sigSize - 50, sigSize - 1}) {
        const QByteArray saved = orvtest::readTextFile(path("component.sig"));
        flipByte(path("component.sig"), offset);
        EXPECT_FALSE(verify(path("hashlist.txt"))) << offset;
        orvtest::writeTextFile(path("component.sig"), saved);
    }
    for (qint64 offset : {0, 16383, 16384, 19999}) {
        const QByteArray saved = orvtest::readTextFile(path("hashlist.txt"));
        flipByte(path("hashlist.txt"), offset);
        EXPECT_FALSE(verify(path("hashlist.txt"))) << offset;
        orvtest::writeTextFile(path("hashlist.txt"), saved);
    }
    EXPECT_TRUE(verify(path("hashlist.txt")));
    EXPECT_TRUE(orvtest::programLog().contains("EVP_DigestVerifyFinal failure"));
}

TEST_F(Signature, MarkerAnywhereInTheChunksAndNoMarker)
{
    orvtest::writeTextFile(path("file.bin"), orvtest::randomBytes(3000));
    const QByteArray base = "Image Version: 1.0\nSignature: \nFingerprint Length: 64\n";
    // Header sizes that put the marker across the first 1000-byte chunk's end.
    for (int pad : {0, 900, 993, 995, 999, 1000, 1993}) {
        makeSignatureFile(path("file.bin"), kMarker + "tail", pad);
        EXPECT_TRUE(verify(path("file.bin"))) << pad;
    }
    // Without the marker the digest covers the file alone.
    makeSignatureFile(path("file.bin"), QByteArray());
    EXPECT_TRUE(verify(path("file.bin")));
    // Without a signature text the check fails.
    orvtest::writeTextFile(path("component.sig"), "no header at all\n" + kMarker);
    EXPECT_FALSE(verify(path("file.bin")));
}

// The marker must begin within the first 64 KiB: a file without one is given
// up on there, whatever its size, and is never held in memory.
TEST_F(Signature, MarkerOnlyWithinTheHeaderLimit)
{
    const int limit = 65536;
    orvtest::writeTextFile(path("file.bin"), orvtest::randomBytes(3000));
    makeSignatureFile(path("file.bin"), kMarker);
    const int headerSize = int(orvtest::readTextFile(path("component.sig")).indexOf(kMarker));
    struct Case {
        int markerAt;
        bool verifies;
    };
    for (const Case& c : {Case{limit - 1, true}, Case{limit, true}, Case{limit + 1, false}, Case{limit + 999, false}}) {
        makeSignatureFile(path("file.bin"), kMarker + "tail", c.markerAt - headerSize);
        ASSERT_EQ(orvtest::readTextFile(path("component.sig")).indexOf(kMarker), c.markerAt);
        EXPECT_EQ(verify(path("file.bin")), c.verifies) << c.markerAt;
    }
    const QString message = "No image marker in the first 65536 bytes of the hash signature file at ";
    EXPECT_TRUE(orvtest::programLog().contains(message + path("component.sig")));

    // 2,200 MiB without a marker (sparse: it costs no disk).
    makeSignatureFile(path("file.bin"), QByteArray());
    QFile sig(path("component.sig"));
    ASSERT_TRUE(sig.resize(qint64(2200) * 1024 * 1024));
    EXPECT_FALSE(verify(path("file.bin")));
}

TEST_F(Signature, MissingFilesAreReported)
{
    orvtest::writeTextFile(path("file.bin"), "content");
    makeSignatureFile(path("file.bin"), kMarker);
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("file.bin"), path("component.sig"), path("nokey.pem"), true));
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("file.bin"), path("nosig.sig"), key("NEWVMO5.pem"), true));
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("nofile.bin"), path("component.sig"), key("NEWVMO5.pem"), true));
    orvtest::writeTextFile(path("garbage.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_FALSE(CGlobal::verifyHasSignature(path("file.bin"), path("component.sig"), path("garbage.pem"), true));
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("Unable to find VMO.rsa public key file"));
    EXPECT_TRUE(log.contains("Error opening the hash signature file at " + path("nosig.sig")));
    EXPECT_TRUE(log.contains("Error in opening " + path("nofile.bin")));
}

// A pipe or a device in place of either file is refused at its open: no
// wait for a writer, no endless read.
TEST_F(Signature, OnlyRegularFilesAreRead)
{
    orvtest::writeTextFile(path("file.bin"), "content");
    makeSignatureFile(path("file.bin"), kMarker);
    ASSERT_TRUE(verify(path("file.bin")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero")));
    for (const char* other : {"pipe", "zero"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(verify(path(other)));
        EXPECT_TRUE(orvtest::programLog().contains("Error in opening " + path(other)));
        EXPECT_FALSE(CGlobal::verifyHasSignature(path("file.bin"), path(other), key("NEWVMO5.pem"), true));
        EXPECT_TRUE(orvtest::programLog().contains("Error opening the hash signature file at " + path(other)));
    }
}

TEST_F(Signature, FilesBeyondWhatTheSignatureCoversAreRefused)
{
    const qint64 limit = 33554432;
    const QString bigName = path("big%1.bin");  // a path is never a place holder
    QFile big(bigName);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.write(orvtest::randomBytes(4096)) == 4096);
    ASSERT_TRUE(big.resize(limit));
    big.close();
    makeSignatureFile(bigName, kMarker + "x");
    EXPECT_TRUE(verify(bigName));

    // One byte more: the signature of the first 32 MiB is not enough.
    ASSERT_TRUE(big.open(QIODevice::Append));
    ASSERT_TRUE(big.putChar('!'));
    big.close();
    makeSignatureFile(bigName, kMarker + "x", 0, limit);
    EXPECT_FALSE(verify(bigName));
    EXPECT_TRUE(orvtest::programLog().contains(
        QString("File %1 is longer than the %2 bytes its signature covers").arg(bigName, QString::number(limit))));
}

TEST_F(Signature, PlainDigestWithVerifyFinalGivesTheSameResults)
{
    void* lib =
        ::dlopen(QFile::encodeName(CGlobal::libCryptoSearchDirectories().last() + "/libcrypto.so.3"), RTLD_LAZY);
    if (!lib)
        GTEST_SKIP() << "no libcrypto.so.3 in the multiarch directory";
    const auto savedInit = g_OpenSSL_fptr_EVP_DigestVerifyInit;
    const auto savedFinal = g_OpenSSL_fptr_EVP_DigestVerifyFinal;
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_DigestInit_ex =
        reinterpret_cast<decltype(&::EVP_DigestInit_ex)>(::dlsym(lib, "EVP_DigestInit_ex"));
    g_OpenSSL_fptr_EVP_VerifyFinal = reinterpret_cast<decltype(&::EVP_VerifyFinal)>(::dlsym(lib, "EVP_VerifyFinal"));

    orvtest::writeTextFile(path("file.bin"), orvtest::randomBytes(50000));
    makeSignatureFile(path("file.bin"), kMarker + "signed part");
    EXPECT_TRUE(verify(path("file.bin"), true));
    EXPECT_TRUE(verify(path("file.bin"), false));
    flipByte(path("file.bin"), 123);
    EXPECT_FALSE(verify(path("file.bin")));
    EXPECT_TRUE(orvtest::programLog().contains("EVP_VerifyFinal failure"));

    g_OpenSSL_fptr_EVP_DigestVerifyInit = savedInit;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = savedFinal;
    g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    ::dlclose(lib);
}
