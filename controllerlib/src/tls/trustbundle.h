// The certificates of a PEM bundle, indexed by the hash of their subject
// names and kept as DER: parsing a certificate whole costs far more than
// reading its subject, and a chain needs few of a bundle's certificates.
// A bundle is indexed only when every block in it is a certificate of sound
// form; anything else is left to the TLS library's own whole load, so that
// what is trusted stays what that load trusts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zqsrv {

class TrustBundle
{
public:
    // False, with nothing indexed, when a block is damaged or of another
    // kind, or when there is no certificate at all.
    bool Index(const char* text, size_t size);
    size_t Count() const { return blocks_ ? blocks_->der.size() : 0; }
    // The certificates whose subject has this hash (X509_NAME_hash_ex), each
    // given once by this bundle: the caller parses them and keeps what it
    // needs. A copy shares the index and gives each of them once again.
    std::vector<std::string> Take(unsigned long hash);
    void Clear();

private:
    struct Blocks {
        std::vector<std::string> der;
        std::unordered_multimap<unsigned long, size_t> byHash;
    };
    std::shared_ptr<const Blocks> blocks_;
    std::vector<bool> taken_;
};

}  // namespace zqsrv
