#include "tls/lazytruststore.h"

#include "crypto/sslfunctions.h"
#include "orvctl/debuglog.h"
#include "tls/trustbundle.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zqsrv {

namespace {

// Larger bundle files are left to the library's own load.
constexpr off_t kMaxBundleBytes = 64 << 20;

// The lookup's own data: the index, and whether the bundle is in the store whole.
struct BundleLookup {
    std::mutex lock;
    std::string path;
    TrustBundle bundle;
    bool whole = false;
};

const crypto::SslFunctions& ssl()
{
    return crypto::Ssl();
}

// The last text indexed of each bundle file and its index: each client's
// context indexes its bundle once, and a process makes many clients of the
// same bundle. Taken only for the same text, byte for byte; a few files at
// most are kept.
struct IndexedText {
    std::string text;
    TrustBundle bundle;
};

struct IndexCache {
    static constexpr size_t kMaxFiles = 4;
    std::mutex lock;
    std::map<std::string, IndexedText> byPath;
};

IndexCache& indexCache()
{
    static IndexCache cache;
    return cache;
}

// The text's index into bundle: the last one's of that file when the text
// is the same.
bool indexOf(const std::string& path, std::string& text, TrustBundle& bundle)
{
    IndexCache& cache = indexCache();
    {
        const std::lock_guard<std::mutex> guard(cache.lock);
        const auto found = cache.byPath.find(path);
        if (found != cache.byPath.end() && found->second.text == text) {
            bundle = found->second.bundle;
            return true;
        }
    }
    if (!bundle.Index(text.data(), text.size()))
        return false;
    const std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.byPath.size() >= IndexCache::kMaxFiles && cache.byPath.count(path) == 0)
        cache.byPath.erase(cache.byPath.begin());
    IndexedText& kept = cache.byPath[path];
    kept.text.swap(text);
    kept.bundle = bundle;
    return true;
}

bool readFile(const char* path, std::string& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBundleBytes;
    if (ok)
        text.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        got += ok ? size_t(n) : 0;
    }
    ::close(fd);
    return ok;
}

// The store's certificate of this subject, handed as a lookup hands it: the
// caller takes a reference of its own, so the one set1 took is given back.
int fromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* ret)
{
    const crypto::SslFunctions& f = ssl();
    int found = 0;
    if (f.p_X509_STORE_lock(store) != 1)
        return 0;
    X509_OBJECT* object = f.p_X509_OBJECT_retrieve_by_subject(f.p_X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = object ? f.p_X509_OBJECT_get0_X509(object) : nullptr;
    if (certificate && f.p_X509_OBJECT_set1_X509(ret, certificate) == 1) {
        f.p_X509_free(certificate);
        found = 1;
    }
    f.p_X509_STORE_unlock(store);
    return found;
}

// Parses the bundle's certificates whose subject hashes as name's and adds
// them to the store. False when one does not parse.
bool addCandidates(BundleLookup& lookup, X509_STORE* store, const X509_NAME* name)
{
    const crypto::SslFunctions& f = ssl();
    int ok = 0;
    const unsigned long hash = f.p_X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (ok != 1)
        return false;
    for (const std::string& der : lookup.bundle.Take(hash)) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = f.p_d2i_X509(nullptr, &p, long(der.size()));
        if (!certificate)
            return false;
        const int added = f.p_X509_STORE_add_cert(store, certificate);
        f.p_X509_free(certificate);
        if (added != 1)
            return false;
    }
    return true;
}

int getBySubject(X509_LOOKUP* context, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret)
{
    const crypto::SslFunctions& f = ssl();
    auto* lookup = static_cast<BundleLookup*>(f.p_X509_LOOKUP_get_method_data(context));
    X509_STORE* store = f.p_X509_LOOKUP_get_store(context);
    // The bundle holds certificates only.
    if (type != X509_LU_X509 || !name || !lookup || !store || !ret)
        return 0;
    const std::lock_guard<std::mutex> guard(lookup->lock);
    if (lookup->whole)
        return 0;
    f.p_ERR_set_mark();
    if (!addCandidates(*lookup, store, name) || !fromStore(store, name, ret)) {
        // What the index cannot answer, the whole bundle does.
        const int count = f.p_X509_load_cert_crl_file(context, lookup->path.c_str(), X509_FILETYPE_PEM);
        DebugLog_PrintfAt(kDebugTrace, "NetSocket: %s loaded whole for a lookup: %d certificates", lookup->path.c_str(),
                          count);
        lookup->whole = true;
        lookup->bundle.Clear();
    }
    f.p_ERR_pop_to_mark();
    return lookup->whole ? fromStore(store, name, ret) : 1;
}

void freeLookup(X509_LOOKUP* context)
{
    delete static_cast<BundleLookup*>(ssl().p_X509_LOOKUP_get_method_data(context));
}

// One method for the process: the library keeps a pointer to it in every
// store that uses it.
X509_LOOKUP_METHOD* method()
{
    static X509_LOOKUP_METHOD* made = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        const crypto::SslFunctions& f = ssl();
        X509_LOOKUP_METHOD* m = f.p_X509_LOOKUP_meth_new("bundle index");
        if (m && f.p_X509_LOOKUP_meth_set_get_by_subject(m, getBySubject) == 1 &&
            f.p_X509_LOOKUP_meth_set_free(m, freeLookup) == 1)
            made = m;
    });
    return made;
}

bool bound()
{
    const crypto::SslFunctions& f = ssl();
    return f.p_SSL_CTX_get_cert_store && f.p_X509_STORE_add_lookup && f.p_X509_STORE_add_cert && f.p_X509_STORE_lock &&
           f.p_X509_STORE_unlock && f.p_X509_STORE_get0_objects && f.p_X509_OBJECT_retrieve_by_subject &&
           f.p_X509_OBJECT_get0_X509 && f.p_X509_OBJECT_set1_X509 && f.p_X509_LOOKUP_hash_dir && f.p_X509_LOOKUP_ctrl &&
           f.p_X509_LOOKUP_meth_new && f.p_X509_LOOKUP_meth_set_get_by_subject && f.p_X509_LOOKUP_meth_set_free &&
           f.p_X509_LOOKUP_set_method_data && f.p_X509_LOOKUP_get_method_data && f.p_X509_LOOKUP_get_store &&
           f.p_X509_load_cert_crl_file && f.p_X509_get_default_cert_file_env && f.p_X509_get_default_cert_file &&
           f.p_X509_NAME_hash_ex && f.p_ERR_set_mark && f.p_ERR_pop_to_mark;
}

}  // namespace

bool LazyTrustStore::Attach(ssl_ctx_st* context)
{
    if (!bound() || !method())
        return false;
    const crypto::SslFunctions& f = ssl();
    // Where the library's own load looks, by the same rule for set-user-ID programs.
    const char* named = ::secure_getenv(f.p_X509_get_default_cert_file_env());
    std::unique_ptr<BundleLookup> lookup(new BundleLookup);
    lookup->path = named ? named : f.p_X509_get_default_cert_file();
    std::string text;
    if (!readFile(lookup->path.c_str(), text) || !indexOf(lookup->path, text, lookup->bundle)) {
        DebugLog_PrintfAt(kDebugTrace, "NetSocket: %s cannot be indexed", lookup->path.c_str());
        return false;
    }
    X509_STORE* store = f.p_SSL_CTX_get_cert_store(context);
    X509_LOOKUP* bundle = store ? f.p_X509_STORE_add_lookup(store, method()) : nullptr;
    if (!bundle)
        return false;
    DebugLog_PrintfAt(kDebugTrace, "NetSocket: %s indexed: %zu certificates", lookup->path.c_str(),
                      lookup->bundle.Count());
    // The lookup's free function deletes it.
    BundleLookup* data = lookup.release();
    if (f.p_X509_LOOKUP_set_method_data(bundle, data) != 1) {
        delete data;
        return false;
    }
    // The other default places, in the library's order; their errors are
    // ignored as the library ignores them.
    f.p_ERR_set_mark();
    X509_LOOKUP* directory = f.p_X509_STORE_add_lookup(store, f.p_X509_LOOKUP_hash_dir());
    if (directory)
        f.p_X509_LOOKUP_ctrl(directory, X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT, nullptr);
    X509_LOOKUP* uri = f.p_X509_LOOKUP_store ? f.p_X509_STORE_add_lookup(store, f.p_X509_LOOKUP_store()) : nullptr;
    if (uri)
        f.p_X509_LOOKUP_ctrl(uri, X509_L_ADD_STORE, nullptr, 0, nullptr);
    f.p_ERR_pop_to_mark();
    return directory && (uri || !f.p_X509_LOOKUP_store);
}

}  // namespace zqsrv
