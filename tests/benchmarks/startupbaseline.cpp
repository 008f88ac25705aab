// The baselines of the start-up benchmark. Built plain: the least a Qt
// program does when it starts, prints one line and fails. Built with
// ORV_STEPS_BASELINE: the same, after the steps a command needs before it is
// parsed, each by the shortest means: one run of `lspci -p` with an argument
// vector and its listing searched, libcrypto opened with the look-ups the
// program makes, and the program's database opened and read. Built with
// ORV_STATUS_BASELINE: the start-up steps every command runs (the platform
// check, the crypto library, the migration and the database), then the
// requests of `orv -status` through the controller library alone, between
// one login and its logout; it prints nothing. Built with ORV_IDLE_BASELINE:
// the least Qt program with each library named on its command line opened
// (those the idle service maps) and the program's database opened and read;
// it prints nothing.
#include <QCoreApplication>

#include <cstdio>

#if defined(ORV_STEPS_BASELINE) || defined(ORV_IDLE_BASELINE)
#include "orv/fixedpaths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool databaseReads()
{
    sqlite3* db = nullptr;
    bool reads = false;
    if (sqlite3_open_v2(FixedPaths::kDatabaseFile, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        reads = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return reads;
}

}  // namespace
#endif

#ifdef ORV_STEPS_BASELINE
namespace {

// The names the program looks up in libcrypto, in its order, those that a
// newer library lacks included.
const char* const kCryptoSymbols[] = {
    "AES_set_decrypt_key",  "AES_set_encrypt_key",   "AES_cbc_encrypt",     "RSA_new",
    "PEM_read_RSA_PUBKEY",  "PEM_read_RSAPublicKey", "EVP_PKEY_new",        "EVP_PKEY_assign",
    "EVP_MD_CTX_create",    "EVP_MD_CTX_new",        "EVP_sha512",          "EVP_DigestUpdate",
    "EVP_DigestVerifyInit", "EVP_DigestVerifyFinal", "EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_reset",
    "EVP_CIPHER_CTX_new",   "EVP_EncryptInit_ex",    "EVP_DecryptInit_ex",  "EVP_aes_256_cbc",
    "EVP_aes_128_cbc",      "EVP_EncryptUpdate",     "EVP_DecryptUpdate",   "EVP_CIPHER_CTX_set_padding",
    "EVP_CIPHER_CTX_free",  "EVP_MD_CTX_free",       "EVP_PKEY_free",       "RSA_free"};

bool listsController()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char tool[] = "lspci";
    char option[] = "-p";
    char* const argv[] = {tool, option, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string listing;
    char buffer[16384];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        listing.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    return listing.find("1f3c:") != std::string::npos;
}

bool cryptoLoads()
{
    void* handle = ::dlopen(ORV_LIBCRYPTO_FILE, RTLD_LAZY);
    if (!handle)
        return false;
    int found = 0;
    for (const char* name : kCryptoSymbols)
        found += ::dlsym(handle, name) != nullptr;
    return found > 0;
}

}  // namespace
#endif

#ifdef ORV_STATUS_BASELINE
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globalsystem.h"
#include "orv/migrationsequence.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/redfishclient.h"
#include "statusrequests.h"

#include <cstring>

namespace {

int statusRequests()
{
    CGlobal::detectSupportedController();
    if (CGlobal::loadOpenSsl() != 0)
        return 1;
    CMigrationSequence migration;
    migration.runAtStartup(QStringLiteral("-status"));
    CGlobal::initDatabase();
    redfish::Client client;
    if (client.SetServerName("local:") != 0 || client.Login(orvbench::kStatusUser, orvbench::kStatusPassword) != 0)
        return 1;
    zqsrv::HttpHeaders headers;
    headers.Add("X-MXLD-KOX-PROVIDER-ID", "ORV-PROVIDER");
    headers.Add("Content-Type", "application/json");
    for (const orvbench::StatusRequest& r : orvbench::kStatusRequests) {
        zqsrv::HttpResponse response;
        const size_t length = r.body ? std::strlen(r.body) : 0;
        if (client.Transaction(r.method, r.uri, r.body ? &headers : nullptr, r.body, length, &response) != 0)
            return 1;
    }
    return client.Logout() == 0 ? 0 : 1;
}

}  // namespace
#endif

int main(int argc, char* argv[])
{
#if defined(ORV_IDLE_BASELINE)
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (!::dlopen(argv[i], RTLD_LAZY))
            return 2;
    return databaseReads() ? 0 : 2;
#elif defined(ORV_STATUS_BASELINE)
    QCoreApplication app(argc, argv);
    return statusRequests();
#else
#ifdef ORV_STEPS_BASELINE
    if (!listsController() || !cryptoLoads() || !databaseReads())
        return 2;
#endif
    QCoreApplication app(argc, argv);
    std::printf("%s is not a command.\n", argc > 1 ? argv[1] : "");
    return 1;
#endif
}
