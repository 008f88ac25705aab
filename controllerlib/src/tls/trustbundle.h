// The certificates of a PEM bundle, indexed by the hash of their subject
// names and kept as DER: parsing a certificate whole costs far more than
// reading its subject, and a chain needs few of a bundle's certificates.
// A bundle is indexed only when every block in it is a certificate of sound
// form; anything else is left to the TLS library's own whole load, so that
// what is trusted stays what that load trusts.
#pragma once

#include <cstddef>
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
    size_t Count() const { return blocks_.size(); }
    // The certificates whose subject has this hash (X509_NAME_hash_ex), each
    // given once: the caller parses them and keeps what it needs.
    std::vector<std::string> Take(unsigned long hash);
    void Clear();

private:
    std::vector<std::string> blocks_;
    std::unordered_multimap<unsigned long, size_t> byHash_;
};

}  // namespace zqsrv
