// Finding and binding the TLS library: the real one of this machine, and
// stand-in libraries built at test time that export chosen entry points.
#include "crypto/sslfunctions.h"
#include "ctlcryptofixtures.h"
#include "orv/globallibrarysearch.h"
#include "orvctl/crypto.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using zqsrv::crypto::SslFunctions;

namespace {

QStringList requiredNames()
{
    QStringList names;
#define ZQ_COLLECT(flag, name, type)                                                                                   \
    if (QLatin1String(#flag) == QLatin1String("Required"))                                                             \
        names << QStringLiteral(#name);
    ZQ_SSL_FUNCTIONS(ZQ_COLLECT)
#undef ZQ_COLLECT
    return names;
}

// The current line: the renamed size and peer-certificate functions and the
// constructors of the contexts.
QStringList currentLine()
{
    // Just one side of each alternative is added, so taking away a single name is enough to break
    // its pair.
    return requiredNames() << "EVP_MD_get_size"
                           << "EVP_PKEY_get_size"
                           << "SSL_get1_peer_certificate"
                           << "OPENSSL_init_ssl"
                           << "EVP_MD_CTX_new"
                           << "EVP_MD_CTX_free"
                           << "HMAC_CTX_new"
                           << "HMAC_CTX_free"
                           << "EVP_CIPHER_CTX_new"
                           << "EVP_CIPHER_CTX_free"
                           << "TLS_client_method";
}

QStringList olderLine()
{
    // None of the names that currentLine adds are here, so a load succeeds only through the older
    // side of each alternative.
    return requiredNames() << "EVP_MD_size"
                           << "EVP_PKEY_size"
                           << "SSL_get_peer_certificate"
                           << "SSL_library_init"
                           << "SSL_load_error_strings"
                           << "EVP_MD_CTX_create"
                           << "EVP_MD_CTX_destroy"
                           << "HMAC_CTX_init"
                           << "HMAC_CTX_cleanup"
                           << "EVP_CIPHER_CTX_init"
                           << "EVP_CIPHER_CTX_cleanup"
                           << "SSLv23_client_method"
                           << "SSLeay_version";
}

// The list is taken by value, so the caller's list stays whole. A name that isn't in the list is
// passed over silently.
QStringList without(QStringList names, const QStringList& drop)
{
    for (const QString& d : drop)
        names.removeAll(d);
    return names;
}

class SslBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Skipping in SetUp also skips the test body. The test of the system library doesn't use
        // this fixture and runs without a compiler.
        if (orvtest::runTool("cc", {"--version"}).rc != 0)
            GTEST_SKIP() << "no C compiler for the stand-in libraries";
    }

    QString dir(const QString& sub) const { return m_dir.path() + "/" + sub; }
    // The path is compiled into the library itself, so the marks can still be read after the
    // library was closed.
    QString marker(const QString& name) const { return m_dir.path() + "/" + name + ".marks"; }
    // Lines of the marker: "load" for each load, "init" for each library initialisation.
    QStringList marks(const QString& name) const
    {
        return QString::fromLatin1(orvtest::readTextFile(marker(name))).split('\n', Qt::SkipEmptyParts);
    }

    // A library that exports the symbols and notes its loads and initialisations.
    bool build(const QString& path, const QStringList& symbols, const QString& name)
    {
        const QByteArray file = marker(name).toUtf8();
        // The constructor runs while the library is being loaded, before any lookup, so even a
        // library that is rejected afterwards leaves a "load" line. Opening with O_APPEND lets
        // repeated loads add up instead of overwriting each other.
        QByteArray source = "#include <fcntl.h>\n#include <string.h>\n#include <unistd.h>\n"
                            "static void mark(const char* what) {\n"
                            "  int fd = open(\"" +
                            file +
                            "\", O_WRONLY | O_CREAT | O_APPEND, 0644);\n"
                            "  if (fd >= 0) { (void)write(fd, what, strlen(what)); close(fd); }\n}\n"
                            "__attribute__((constructor)) static void loaded(void) { mark(\"load\\n\"); }\n";
        for (const QString& s : symbols) {
            const bool init = s == "OPENSSL_init_ssl" || s == "SSL_library_init";
            source += "int " + s.toLatin1() + "(void) { " + (init ? "mark(\"init\\n\"); " : "") + "return 0; }\n";
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString src = path + ".c";
        if (!orvtest::writeTextFile(src, source))
            return false;
        const auto run = orvtest::runTool("cc", {"-shared", "-fPIC", "-o", path, src});
        // The source lies beside the library under a name that starts the same, so it is removed
        // to keep the searched directory to libraries alone.
        QFile::remove(src);
        return run.rc == 0;
    }

    orvtest::DebugLogCapture m_log;
    QTemporaryDir m_dir;
};

}  // namespace

TEST(SslBindingSystem, TheSystemLibraryIsBoundWithTheCurrentNames)
{
    orvtest::DebugLogCapture log;
    ASSERT_EQ(zqsrv::crypto::Initialize(), 0);
    const SslFunctions& f = zqsrv::crypto::Ssl();
    QStringList candidates;
    ASSERT_EQ(CGlobal::findLibrary("libssl", candidates, CGlobal::librarySearchDirectories()), 0);
    // The search lists the preferred file last, and that is the one to be bound.
    EXPECT_EQ(f.path, candidates.last());
    // libssl3 is the name of the NSS library, a different TLS stack; OpenSSL 3 is called
    // libssl.so.3 and passes this check.
    EXPECT_FALSE(QFileInfo(f.path).fileName().startsWith("libssl3")) << f.path.toStdString();
#define ZQ_EXPECT_REQUIRED(flag, name, type)                                                                           \
    if (QLatin1String(#flag) == QLatin1String("Required")) {                                                           \
        EXPECT_NE(f.p_##name, nullptr) << #name;                                                                       \
    }
    ZQ_SSL_FUNCTIONS(ZQ_EXPECT_REQUIRED)
#undef ZQ_EXPECT_REQUIRED
    // The renamed functions stand in for the older names.
    EXPECT_EQ(f.p_EVP_MD_size, f.p_EVP_MD_get_size);
    // Where only the newer name exists, its address is put in the older slot too, so callers can
    // use one name for either line.
    EXPECT_EQ(f.p_EVP_PKEY_size, f.p_EVP_PKEY_get_size);
    EXPECT_EQ(f.p_SSL_get_peer_certificate, f.p_SSL_get1_peer_certificate);
    // Two null pointers would also pass the comparisons above.
    EXPECT_NE(f.p_EVP_MD_size, nullptr);
    // What the TLS socket's verification needs.
    EXPECT_NE(f.p_SSL_CTX_set_default_verify_paths, nullptr);
    EXPECT_NE(f.p_SSL_get0_param, nullptr);
    EXPECT_NE(f.p_X509_VERIFY_PARAM_set1_host, nullptr);
    EXPECT_NE(f.p_X509_VERIFY_PARAM_set1_ip_asc, nullptr);
    EXPECT_NE(f.p_X509_VERIFY_PARAM_set_hostflags, nullptr);
    // A second call does not load again.
    orvtest::DebugLogCapture::clear();
    // The log was cleared just before, so any message now would come from a second load.
    EXPECT_EQ(zqsrv::crypto::Initialize(), 0);
    EXPECT_TRUE(orvtest::DebugLogCapture::messages().empty());
}

TEST_F(SslBinding, NewestFileWithRandomBytesWinsAndOtherStacksAreNeverTaken)
{
    ASSERT_TRUE(build(dir("a/libssl.so.1.0.0"), olderLine(), "100"));
    ASSERT_TRUE(build(dir("a/libssl.so.1.1"), currentLine(), "11"));
    // The highest version, but without RAND_bytes: it has to be tried first and given up for the
    // next lower one.
    ASSERT_TRUE(build(dir("a/libssl.so.3"), without(currentLine(), {"RAND_bytes"}), "3"));
    ASSERT_TRUE(build(dir("a/libssl3.so"), currentLine(), "nss"));
    ASSERT_TRUE(build(dir("b/libssl.so.1.1"), currentLine(), "b11"));
    ASSERT_TRUE(build(dir("b/libssl3.so.9"), currentLine(), "nss9"));
    SslFunctions table;
    // Directory a offers a usable library, so b is never opened although it has the same version.
    // A directory that doesn't exist is no error.
    ASSERT_TRUE(zqsrv::crypto::LoadOpenSSL(table, {dir("a"), dir("b"), dir("missing")}));
    EXPECT_EQ(table.path, dir("a/libssl.so.1.1"));
    EXPECT_EQ(marks("11"), (QStringList{"load", "init"}));
    EXPECT_EQ(marks("3"), QStringList{"load"});  // opened, lacks RAND_bytes, closed
    EXPECT_TRUE(marks("100").isEmpty());
    EXPECT_TRUE(marks("nss").isEmpty());
    EXPECT_TRUE(marks("nss9").isEmpty());
    EXPECT_TRUE(marks("b11").isEmpty());
    // The file exports only EVP_MD_get_size, so this slot must have been filled from it. An
    // optional name without a counterpart in the file stays null, as on the next line.
    EXPECT_NE(table.p_EVP_MD_size, nullptr);
    EXPECT_EQ(table.p_SSL_library_init, nullptr);
}

TEST_F(SslBinding, TheOlderLineLoadsThroughItsAlternatives)
{
    ASSERT_TRUE(build(dir("old/libssl.so.1.0.0"), olderLine(), "old"));
    SslFunctions table;
    ASSERT_TRUE(zqsrv::crypto::LoadOpenSSL(table, {dir("old")}));
    EXPECT_EQ(marks("old"), (QStringList{"load", "init"}));
    EXPECT_NE(table.p_SSL_library_init, nullptr);
    EXPECT_NE(table.p_EVP_MD_CTX_create, nullptr);
    EXPECT_NE(table.p_HMAC_CTX_init, nullptr);
    EXPECT_NE(table.p_EVP_CIPHER_CTX_cleanup, nullptr);
    // The substitution goes one way: an older function isn't entered under the newer name.
    EXPECT_EQ(table.p_EVP_MD_get_size, nullptr);
    EXPECT_NE(table.p_EVP_MD_size, nullptr);
    EXPECT_EQ(table.p_OPENSSL_init_ssl, nullptr);
}

TEST_F(SslBinding, EveryMissingRequiredFunctionIsReportedBeforeTheLoadFails)
{
    // Three names are left out to show that the check goes on after the first gap and reports them
    // all.
    ASSERT_TRUE(build(dir("gap/libssl.so.1.1"), without(currentLine(), {"BIO_read", "SSL_write", "d2i_X509"}), "gap"));
    SslFunctions table;
    EXPECT_FALSE(zqsrv::crypto::LoadOpenSSL(table, {dir("gap")}));
    for (const char* name : {"BIO_read", "SSL_write", "d2i_X509"})
        EXPECT_TRUE(orvtest::DebugLogCapture::contains(std::string("crypto::Initialize: Can't import ") + name))
            << name;
    EXPECT_EQ(marks("gap"), QStringList{"load"});  // never initialised
    // RAND_bytes was exported, so a null pointer here shows that a failed load clears the table
    // and leaves no addresses into a closed library.
    EXPECT_EQ(table.p_RAND_bytes, nullptr);
    EXPECT_EQ(table.handle, nullptr);
}

TEST_F(SslBinding, EachPairOfAlternativesNeedsOneOfItsMembers)
{
    struct Case {
        QStringList drop;
        const char* message;
    };
    // For the context functions the two halves belong together: dropping only the free or only the
    // new function already breaks the pair.
    const Case cases[] = {
        {{"EVP_MD_get_size"}, "Must have EVP_MD_size or EVP_MD_get_size"},
        {{"EVP_PKEY_get_size"}, "Must have EVP_PKEY_size or EVP_PKEY_get_size"},
        {{"SSL_get1_peer_certificate"}, "Must have SSL_get_peer_certificate or SSL_get1_peer_certificate"},
        {{"OPENSSL_init_ssl"}, "Must have OPENSSL_init_ssl or SSL_library_init"},
        {{"EVP_MD_CTX_free"}, "Must have EVP_MD_CTX new/free or create/destroy"},
        {{"HMAC_CTX_new"}, "Must have HMAC_CTX new/free or init/cleanup"},
        {{"EVP_CIPHER_CTX_free"}, "Must have EVP_CIPHER_CTX new/free or init/cleanup"},
        {{"TLS_client_method"}, "Must have TLS_client_method or SSLv23_client_method"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A directory and marker file of its own for each case, pair0 to pair7, so the marks of
        // one can't be counted for another.
        const QString name = QString("pair%1").arg(i++);
        ASSERT_TRUE(build(dir(name + "/libssl.so.1.1"), without(currentLine(), c.drop), name));
        // Otherwise a message from an earlier case could satisfy the check below.
        orvtest::DebugLogCapture::clear();
        SslFunctions table;
        EXPECT_FALSE(zqsrv::crypto::LoadOpenSSL(table, {dir(name)})) << c.message;
        EXPECT_TRUE(orvtest::DebugLogCapture::contains(std::string("crypto::Initialize: ") + c.message)) << c.message;
        EXPECT_EQ(marks(name), QStringList{"load"}) << c.message;
    }
    // Half of the older pair does not make up for the missing newer one.
    ASSERT_TRUE(build(dir("half/libssl.so.1.1"), without(currentLine(), {"HMAC_CTX_new"}) << "HMAC_CTX_init", "half"));
    SslFunctions table;
    // HMAC_CTX_free and HMAC_CTX_init are both there, one half from each line, but they don't make
    // a working pair.
    EXPECT_FALSE(zqsrv::crypto::LoadOpenSSL(table, {dir("half")}));
}

TEST_F(SslBinding, NoLibraryAtAllIsReported)
{
    QDir().mkpath(dir("empty"));
    // The name fits the search but the content can't be loaded. The sound libssl3.so beside it
    // must not be taken as a way out.
    ASSERT_TRUE(orvtest::writeTextFile(dir("empty/libssl.so.1.1"), "not a library"));
    ASSERT_TRUE(build(dir("empty/libssl3.so"), currentLine(), "nss"));
    SslFunctions table;
    EXPECT_FALSE(zqsrv::crypto::LoadOpenSSL(table, {dir("empty"), dir("missing")}));
    EXPECT_TRUE(orvtest::DebugLogCapture::contains("crypto::Initialize: Can't load the OpenSSL shared library"));
    EXPECT_TRUE(marks("nss").isEmpty());
}
