// Locating and binding the crypto library, with stand-in libraries built at
// test time that export chosen subsets of the entry points.
#include "cryptotesthelpers.h"
#include "orv/globalcrypto.h"
#include "platform/opensslfunctions.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// A stand-in built once with the entry points of one set (see
// tests/CMakeLists.txt): "table10" and "table11" are the sets of the 1.0
// line and of 1.1 and later, "-X" leaves X out, "+Y" adds Y.
bool placeLibrary(const QString& path, const QString& variant)
{
    // QFile::copy neither makes parent folders nor overwrites, so the folder is made first. A
    // second call for the same path returns false, which is why tests that need several variants
    // give each its own folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::copy(QStringLiteral(ORV_CRYPTO_STANDIN_DIR "/") + variant + QStringLiteral(".so"), path);
}

// How often the stand-in at this path was loaded.
int loads(const QString& library)
{
    // The count is the number of newlines in a hidden marker beside the library: for
    // a/libcrypto.so.1.1 it is a/.libcrypto.so.1.1.loaded. Placing a library copies only the .so,
    // so one that was never opened has no marker and counts 0.
    const QFileInfo info(library);
    return orvtest::readTextFile(info.path() + "/." + info.fileName() + ".loaded").count('\n');
}

// Turns a bound function pointer back into the file it lives in, so a test can tell which of
// several libraries was used and not just that some pointer is set. A null or unknown address
// gives an empty string, which fails the path comparisons instead of crashing.
QString libraryOf(const void* address)
{
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
}

// The function pointers under test are globals of the process, so what one test binds would be
// seen by the next. Each test therefore works on libraries in its own temporary folder, and the
// teardown binds again from the default search.
class CryptoLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvtest::startProgramLog();
        // A fatal failure here keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(m_dir.isValid());
    }
    // Later tests in the process must find the real library bound again.
    void TearDown() override { CGlobal::loadOpenSsl(); }

    // Only builds the path. Nothing is created until a test places a library, writes a file or
    // makes the folder.
    QString dir(const QString& sub) const { return m_dir.path() + "/" + sub; }

    // Removed with its content when the fixture is destroyed, which is after TearDown, so the
    // files go only once the pointers have been bound elsewhere.
    QTemporaryDir m_dir;
};

}  // namespace

// Not a test of the fixture: both calls are made without folders, so the default search and the
// installed library are what is exercised.
TEST(CryptoLibrarySystem, TheSystemLibraryIsFoundInItsMultiarchDirectoryAndBound)
{
    orvtest::startProgramLog();
    QStringList candidates;
    ASSERT_EQ(CGlobal::findLibCrypto(candidates), 0);
    // dlopen takes a name with a slash as a path and searches for one without, so only a path pins
    // the exact file.
    for (const QString& c : candidates)
        EXPECT_TRUE(QFileInfo(c).isAbsolute()) << c.toStdString();
    ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
    const QString used = libraryOf(reinterpret_cast<const void*>(g_OpenSSL_fptr_EVP_sha512));
    EXPECT_TRUE(QFileInfo(used).fileName().startsWith("libcrypto.so")) << used.toStdString();
    // Candidates are listed in ascending order and tried from the end, so the library in use is
    // the last entry as long as that one opens and is complete.
    EXPECT_EQ(used, candidates.last());
// The list macro calls the given macro once per optional pointer with its name and type. Only the
// name is needed here; it also labels a failure.
#define ORV_EXPECT_BOUND(name, type) EXPECT_NE(g_OpenSSL_fptr_##name, nullptr) << #name;
    ORV_OPENSSL_OPTIONAL_POINTERS(ORV_EXPECT_BOUND)
#undef ORV_EXPECT_BOUND
    EXPECT_NE(g_OpenSSL_fptr_EVP_MD_CTX_create, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    const QString log = orvtest::programLog();
    // The pointers keep the older names. OpenSSL 1.1 renamed these functions, so EVP_MD_CTX_create
    // is filled from EVP_MD_CTX_new and EVP_CIPHER_CTX_init from EVP_CIPHER_CTX_reset, and the log
    // shows that second lookup.
    EXPECT_TRUE(log.contains("Look for EVP_MD_CTX_new"));
    EXPECT_TRUE(log.contains("Look for EVP_CIPHER_CTX_reset"));
    EXPECT_TRUE(log.contains(QString("OpenSSL library %1 on the system is going to be used").arg(used)));
}

TEST_F(CryptoLibrary, NoCandidateFailsWithoutAnyOpen)
{
    QDir().mkpath(dir("empty"));
    // Makes the folder hold a shared library of another name, so the name check is what rejects it
    // and not an empty listing.
    orvtest::writeTextFile(dir("empty/libssl.so.3"), "not it");
    QStringList candidates{"left alone"};
    // A folder that does not exist is passed over like one without a match. On failure the
    // caller's list keeps what it held.
    EXPECT_EQ(CGlobal::findLibCrypto(candidates, {dir("empty"), dir("missing")}), 1);
    EXPECT_EQ(candidates, QStringList{"left alone"});
    EXPECT_EQ(CGlobal::loadOpenSsl({dir("empty")}), 1);
    EXPECT_TRUE(orvtest::programLog().contains("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
}

TEST_F(CryptoLibrary, NewestVersionIsTriedFirstAndOpenedByItsPath)
{
    ASSERT_TRUE(placeLibrary(dir("a/libcrypto.so.1.0.2"), "table10"));
    ASSERT_TRUE(placeLibrary(dir("a/libcrypto.so.1.1"), "table11"));
    // Matches because case is ignored, yet sorts by character code: "L" comes before "l", so this
    // one is first in the list and last to be tried.
    ASSERT_TRUE(placeLibrary(dir("a/LIBCRYPTO.SO"), "table11"));
    ASSERT_TRUE(orvtest::writeTextFile(dir("a/libcrypto.so.9"), "not a library"));  // tried first, cannot open
    QStringList candidates;
    ASSERT_EQ(CGlobal::findLibCrypto(candidates, {dir("a")}), 0);
    EXPECT_EQ(candidates, (QStringList{dir("a/LIBCRYPTO.SO"), dir("a/libcrypto.so.1.0.2"), dir("a/libcrypto.so.1.1"),
                                       dir("a/libcrypto.so.9")}));

    // From the end of the list, libcrypto.so.9 fails to open, then libcrypto.so.1.1 binds and ends
    // the search. The remaining two are never loaded, as their counts of 0 show.
    ASSERT_EQ(CGlobal::loadOpenSsl({dir("a")}), 0);
    EXPECT_EQ(libraryOf(reinterpret_cast<const void*>(g_OpenSSL_fptr_RSA_new)), dir("a/libcrypto.so.1.1"));
    EXPECT_EQ(loads(dir("a/libcrypto.so.1.1")), 1);
    EXPECT_EQ(loads(dir("a/libcrypto.so.1.0.2")), 0);
    EXPECT_EQ(loads(dir("a/LIBCRYPTO.SO")), 0);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_TRUE(
        orvtest::programLog().contains(QString("Failed opening library %1, error is [").arg(dir("a/libcrypto.so.9"))));
}

// Only files, or links to files, of the base name with ".so" or ".so."
// after it, in any case; the same name in a later directory never counts.
TEST_F(CryptoLibrary, OnlyFilesOfTheExactNameAreCandidates)
{
    // Two of the odd names are accepted: "LibCrypto.So.1.1", as case is ignored, and
    // "libcrypto.so.", as nothing has to follow the last dot. "libcrypto.so3" fails for want of
    // that dot, the others for a different base name, ending or leading dot.
    for (const char* name : {"libcrypto.so.3", "LibCrypto.So.1.1", "libcrypto.so.", "libcryptox.so.1", "libcrypto.so3",
                             "xlibcrypto.so", "libssl.so.3", "libcrypto.a", ".libcrypto.so"})
        ASSERT_TRUE(orvtest::writeTextFile(dir("a/") + name, "x")) << name;
    // A folder and a link to nothing both carry a matching name and must drop out, while the link
    // to an existing file stays.
    ASSERT_TRUE(QDir().mkpath(dir("a/libcrypto.so.5")));
    ASSERT_TRUE(QFile::link(dir("a/libcrypto.so.3"), dir("a/libcrypto.so")));
    ASSERT_TRUE(QFile::link(dir("a/nothing"), dir("a/libcrypto.so.7")));
    ASSERT_TRUE(orvtest::writeTextFile(dir("b/libcrypto.so.3"), "x"));
    ASSERT_TRUE(orvtest::writeTextFile(dir("b/libcrypto.so.4"), "x"));
    QStringList candidates;
    // The trailing slash on the last folder must not show up doubled in the result. Its
    // libcrypto.so.3 is missing from the list because the first folder already gave that name;
    // only libcrypto.so.4 is added.
    ASSERT_EQ(CGlobal::findLibCrypto(candidates, {dir("a"), dir("missing"), dir("b") + "/"}), 0);
    EXPECT_EQ(candidates, (QStringList{dir("a/LibCrypto.So.1.1"), dir("a/libcrypto.so"), dir("a/libcrypto.so."),
                                       dir("a/libcrypto.so.3"), dir("b/libcrypto.so.4")}));
}

TEST_F(CryptoLibrary, TheSameNameInTwoDirectoriesIsTriedOnce)
{
    ASSERT_TRUE(placeLibrary(dir("a/libcrypto.so.1.1"), "table11-AES_cbc_encrypt"));
    ASSERT_TRUE(placeLibrary(dir("b/libcrypto.so.1.1"), "table11-AES_cbc_encrypt"));
    QStringList candidates;
    ASSERT_EQ(CGlobal::findLibCrypto(candidates, {dir("a"), dir("b")}), 0);
    EXPECT_EQ(candidates, QStringList{dir("a/libcrypto.so.1.1")});
    // The only candidate lacks a required symbol. The copy in b is no second chance, since its
    // name was already taken, so the load fails as a whole.
    EXPECT_EQ(CGlobal::loadOpenSsl({dir("a"), dir("b")}), 1);
    EXPECT_EQ(loads(dir("a/libcrypto.so.1.1")), 1);
    EXPECT_EQ(loads(dir("b/libcrypto.so.1.1")), 0);
    EXPECT_TRUE(orvtest::programLog().contains("Unable to find symbol AES_cbc_encrypt, error is ["));
    // This library does export AES_set_decrypt_key. The pointer is null because a failed load
    // leaves nothing bound, not because the symbol was absent.
    EXPECT_EQ(g_OpenSSL_fptr_AES_set_decrypt_key, nullptr);
}

TEST_F(CryptoLibrary, AnIncompleteLibraryIsClosedAndTheNextOneUsed)
{
    // "libcrypto.so.3" sorts after "libcrypto.so.1.1", so the incomplete library is tried first.
    ASSERT_TRUE(placeLibrary(dir("a/libcrypto.so.3"), "table11-AES_cbc_encrypt"));
    ASSERT_TRUE(placeLibrary(dir("a/libcrypto.so.1.1"), "table11"));
    ASSERT_EQ(CGlobal::loadOpenSsl({dir("a")}), 0);
    EXPECT_EQ(loads(dir("a/libcrypto.so.3")), 1);
    // Nothing still points into the library that was given up.
    EXPECT_EQ(libraryOf(reinterpret_cast<const void*>(g_OpenSSL_fptr_AES_set_decrypt_key)), dir("a/libcrypto.so.1.1"));
    const QString log = orvtest::programLog();
    EXPECT_TRUE(log.contains("Unable to find symbol AES_cbc_encrypt"));
    // The wording tells two outcomes apart: ", [" is logged when another name is still to be
    // tried, ", error is [" when the library is given up.
    EXPECT_TRUE(log.contains("Unable to find symbol EVP_MD_CTX_create, ["));
    EXPECT_TRUE(log.contains("Look for EVP_MD_CTX_new"));
    EXPECT_TRUE(log.contains("Look for EVP_CIPHER_CTX_reset"));
    EXPECT_TRUE(
        log.contains(QString("OpenSSL library %1 on the system is going to be used").arg(dir("a/libcrypto.so.1.1"))));
}

TEST_F(CryptoLibrary, AlternativesOfTheOlderAndNewerLines)
{
    // 1.0 names: the context constructor is never looked up.
    ASSERT_TRUE(placeLibrary(dir("old/libcrypto.so.1.0.2"), "table10+EVP_CIPHER_CTX_new"));
    ASSERT_EQ(CGlobal::loadOpenSsl({dir("old")}), 0);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_MD_CTX_create, nullptr);

    // Digest-and-verify-final instead of the digest-verify pair.
    ASSERT_TRUE(placeLibrary(dir("digest/libcrypto.so.1.1"),
                             "table11-EVP_DigestVerifyInit-EVP_DigestVerifyFinal+EVP_DigestInit_ex+EVP_VerifyFinal"));
    // The load succeeds with either pair. The null and non-null pointers afterwards show which
    // pair this library offered.
    ASSERT_EQ(CGlobal::loadOpenSsl({dir("digest")}), 0);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_TRUE(orvtest::programLog().contains("Look for EVP_DigestInit_ex"));

    // A missing context constructor on the newer line is only noted.
    ASSERT_TRUE(placeLibrary(dir("nonew/libcrypto.so.1.1"), "table11-EVP_CIPHER_CTX_new"));
    ASSERT_EQ(CGlobal::loadOpenSsl({dir("nonew")}), 0);
    EXPECT_TRUE(orvtest::programLog().contains("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
}

// Each case takes a required function out of an otherwise complete library and expects the load to
// fail with a message that names it, and no pointer to stay bound.
TEST_F(CryptoLibrary, EveryRequiredEntryPointIsChecked)
{
    struct Case {
        QString variant;
        QString message;
    };
    const QStringList table11 = {"AES_set_decrypt_key",   "AES_set_encrypt_key",
                                 "AES_cbc_encrypt",       "RSA_new",
                                 "PEM_read_RSA_PUBKEY",   "PEM_read_RSAPublicKey",
                                 "EVP_PKEY_new",          "EVP_PKEY_assign",
                                 "EVP_MD_CTX_new",        "EVP_sha512",
                                 "EVP_DigestUpdate",      "EVP_DigestVerifyInit",
                                 "EVP_DigestVerifyFinal", "EVP_CIPHER_CTX_reset",
                                 "EVP_EncryptInit_ex",    "EVP_DecryptInit_ex",
                                 "EVP_aes_256_cbc",       "EVP_aes_128_cbc",
                                 "EVP_EncryptUpdate",     "EVP_DecryptUpdate"};
    QList<Case> cases;
    for (const QString& s : table11) {
        // AES_set_decrypt_key is left to a case of its own below, because its message is
        // punctuated differently: "error is : [".
        if (s == "EVP_CIPHER_CTX_new" || s == "AES_set_decrypt_key")
            continue;
        QString shown = s;
        if (s == "EVP_DigestVerifyInit")
            continue;  // has an alternative, below
        // With neither name found, the message gives the older one. Without EVP_MD_CTX_new the log
        // therefore names EVP_MD_CTX_create, and the same holds for the reset function below.
        if (s == "EVP_MD_CTX_new")
            shown = "EVP_MD_CTX_create";
        if (s == "EVP_CIPHER_CTX_reset")
            shown = "EVP_CIPHER_CTX_init";
        cases.append(Case{"table11-" + s, QString("Unable to find symbol %1, error is [").arg(shown)});
    }
    cases.append(Case{"table11-AES_set_decrypt_key", "Unable to find symbol AES_set_decrypt_key, error is : ["});
    // Without EVP_DigestVerifyInit the binding turns to the older pair, which this set does not
    // export either, so the symbol reported is the first of that pair.
    cases.append(Case{"table11-EVP_DigestVerifyInit", "Unable to find symbol EVP_DigestInit_ex, error is ["});
    cases.append(Case{"table11-EVP_DigestVerifyInit-EVP_DigestVerifyFinal",
                      "Unable to find symbol EVP_DigestInit_ex, error is ["});
    int i = 0;
    for (const Case& c : cases) {
        // A folder per case, d0 to d20, keeps each load down to a single candidate.
        const QString sub = QString("d%1").arg(i++);
        ASSERT_TRUE(placeLibrary(dir(sub + "/libcrypto.so.1.1"), c.variant)) << c.variant.toStdString();
        EXPECT_EQ(CGlobal::loadOpenSsl({dir(sub)}), 1) << c.variant.toStdString();
        EXPECT_TRUE(orvtest::programLog().contains(c.message)) << c.message.toStdString();
        EXPECT_EQ(g_OpenSSL_fptr_RSA_new, nullptr);
    }
    // Without the digest-verify final step the plain final step is not enough.
    ASSERT_TRUE(placeLibrary(dir("nofinal/libcrypto.so.1.1"), "table11-EVP_DigestVerifyFinal+EVP_VerifyFinal"));
    EXPECT_EQ(CGlobal::loadOpenSsl({dir("nofinal")}), 1);
}
