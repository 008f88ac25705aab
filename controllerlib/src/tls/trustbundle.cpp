#include "tls/trustbundle.h"

#include "crypto/sslfunctions.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace zqsrv {

namespace {

// Deeper nesting than any certificate has is refused.
constexpr int kMaxDepth = 24;

enum Tag : uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kNull = 0x05,
    kObjectId = 0x06,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kVersion = 0xa0,
    kIssuerUniqueId = 0x81,
    kSubjectUniqueId = 0x82,
    kExtensions = 0xa3,
};

// One DER element: its tag, its content and where the next one starts.
struct Element {
    uint8_t tag = 0;
    const uint8_t* begin = nullptr;  // the tag
    const uint8_t* content = nullptr;
    size_t length = 0;
    const uint8_t* end() const { return content + length; }
};

// Definite lengths of at most four bytes, single-byte tags: what a
// certificate uses. Anything else is left to the library.
bool readElement(const uint8_t*& at, const uint8_t* end, Element& out)
{
    if (end - at < 2 || (at[0] & 0x1f) == 0x1f)
        return false;
    out.begin = at;
    out.tag = at[0];
    const uint8_t first = at[1];
    const uint8_t* p = at + 2;
    size_t length = first;
    if (first & 0x80) {
        const int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 4 || end - p < bytes)
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | *p++;
    }
    if (size_t(end - p) < length)
        return false;
    out.content = p;
    out.length = length;
    at = p + length;
    return true;
}

// The primitive universal types whose content the library's decoder checks.
bool soundPrimitive(const Element& e)
{
    const uint8_t* c = e.content;
    switch (e.tag) {
    case kBoolean:
        return e.length == 1;
    case kInteger:
        // Not empty, no padding byte.
        return e.length >= 1 && !(e.length > 1 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xff && c[1] >= 0x80)));
    case kBitString:
        return e.length >= 1 && c[0] <= 7;
    case kNull:
        return e.length == 0;
    case kObjectId: {
        // Every sub-identifier ends, none starts with a padding byte.
        if (e.length == 0 || (c[e.length - 1] & 0x80))
            return false;
        bool start = true;
        for (size_t i = 0; i < e.length; ++i) {
            if (start && c[i] == 0x80)
                return false;
            start = !(c[i] & 0x80);
        }
        return true;
    }
    default:
        return true;
    }
}

// The content of a constructed element: a run of sound elements that fills it.
bool soundContent(const uint8_t* at, const uint8_t* end, int depth)
{
    if (depth > kMaxDepth)
        return false;
    while (at < end) {
        Element e;
        if (!readElement(at, end, e))
            return false;
        const bool constructed = e.tag & 0x20;
        // The universal string and scalar types come primitive in DER.
        if (constructed && (e.tag & 0xc0) == 0 && e.tag != kSequence && e.tag != 0x31)
            return false;
        if (constructed ? !soundContent(e.content, e.end(), depth + 1) : !soundPrimitive(e))
            return false;
    }
    return true;
}

// The elements directly inside a constructed one.
bool children(const Element& parent, std::vector<Element>& out)
{
    out.clear();
    for (const uint8_t* at = parent.content; at < parent.end();) {
        Element e;
        if (!readElement(at, parent.end(), e))
            return false;
        out.push_back(e);
    }
    return true;
}

// An algorithm identifier: its object identifier and perhaps parameters.
bool isAlgorithm(const Element& e)
{
    std::vector<Element> inner;
    return e.tag == kSequence && children(e, inner) && !inner.empty() && inner.size() <= 2 && inner[0].tag == kObjectId;
}

// The library's decoder takes the name whole (its strings too); the subject
// is decoded for its hash anyway.
bool libraryTakesName(const Element& e)
{
    const crypto::SslFunctions& f = crypto::Ssl();
    const unsigned char* p = e.begin;
    X509_NAME* name = f.p_d2i_X509_NAME(nullptr, &p, long(e.end() - e.begin));
    if (name)
        f.p_X509_NAME_free(name);
    return name && p == e.end();
}

// SEQUENCE OF SET OF { OID, value }.
bool isName(const Element& e)
{
    std::vector<Element> sets, entries, fields;
    if (e.tag != kSequence || !children(e, sets))
        return false;
    for (const Element& set : sets) {
        if (set.tag != 0x31 || !children(set, entries) || entries.empty())
            return false;
        for (const Element& entry : entries) {
            if (entry.tag != kSequence || !children(entry, fields) || fields.size() != 2 ||
                fields[0].tag != kObjectId || (fields[1].tag & 0x20))
                return false;
        }
    }
    return true;
}

bool isValidity(const Element& e)
{
    std::vector<Element> inner;
    auto isTime = [](const Element& t) { return t.tag == kUtcTime || t.tag == kGeneralizedTime; };
    return e.tag == kSequence && children(e, inner) && inner.size() == 2 && isTime(inner[0]) && isTime(inner[1]);
}

bool isPublicKey(const Element& e)
{
    std::vector<Element> inner;
    return e.tag == kSequence && children(e, inner) && inner.size() == 2 && isAlgorithm(inner[0]) &&
           inner[1].tag == kBitString;
}

// [3] { SEQUENCE OF { OID, BOOLEAN?, OCTET STRING } }
bool isExtensions(const Element& e)
{
    std::vector<Element> wrapper, list, fields;
    if (!children(e, wrapper) || wrapper.size() != 1 || wrapper[0].tag != kSequence || !children(wrapper[0], list))
        return false;
    for (const Element& extension : list) {
        if (extension.tag != kSequence || !children(extension, fields) || fields.size() < 2 || fields.size() > 3 ||
            fields[0].tag != kObjectId || fields.back().tag != 0x04 ||
            (fields.size() == 3 && fields[1].tag != kBoolean))
            return false;
    }
    return true;
}

// The fields of the signed part in their order, the subject's element out.
bool isSignedPart(const Element& tbs, Element& subject)
{
    std::vector<Element> f;
    if (tbs.tag != kSequence || !children(tbs, f))
        return false;
    size_t i = 0;
    if (i < f.size() && f[i].tag == kVersion) {
        std::vector<Element> version;
        if (!children(f[i], version) || version.size() != 1 || version[0].tag != kInteger)
            return false;
        ++i;
    }
    if (f.size() < i + 6 || f[i].tag != kInteger || !isAlgorithm(f[i + 1]) || !isName(f[i + 2]) ||
        !libraryTakesName(f[i + 2]) || !isValidity(f[i + 3]) || !isName(f[i + 4]) || !isPublicKey(f[i + 5]))
        return false;
    subject = f[i + 4];
    i += 6;
    for (const uint8_t tag : {kIssuerUniqueId, kSubjectUniqueId}) {
        if (i < f.size() && f[i].tag == tag)
            ++i;
    }
    if (i < f.size() && f[i].tag == kExtensions) {
        if (!isExtensions(f[i]))
            return false;
        ++i;
    }
    return i == f.size();
}

// The hash of a certificate's subject when the whole certificate has the
// form the library's decoder takes; what follows it in the block is
// ignored, as the decoder ignores it.
bool subjectHash(const std::string& der, unsigned long& hash)
{
    const uint8_t* at = reinterpret_cast<const uint8_t*>(der.data());
    Element certificate;
    std::vector<Element> parts;
    Element subject;
    if (!readElement(at, at + der.size(), certificate) || certificate.tag != kSequence ||
        !soundContent(certificate.content, certificate.end(), 1) || !children(certificate, parts) ||
        parts.size() != 3 || !isSignedPart(parts[0], subject) || !isAlgorithm(parts[1]) || parts[2].tag != kBitString)
        return false;
    const crypto::SslFunctions& f = crypto::Ssl();
    const unsigned char* p = subject.begin;
    X509_NAME* name = f.p_d2i_X509_NAME(nullptr, &p, long(subject.end() - subject.begin));
    if (!name)
        return false;
    int ok = p == subject.end();
    if (ok)
        hash = f.p_X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    f.p_X509_NAME_free(name);
    return ok == 1;
}

}  // namespace

bool TrustBundle::Index(const char* text, size_t size)
{
    Clear();
    const crypto::SslFunctions& f = crypto::Ssl();
    if (!f.p_PEM_read_bio || !f.p_CRYPTO_free || !f.p_d2i_X509_NAME || !f.p_X509_NAME_free || !f.p_X509_NAME_hash_ex ||
        !f.p_ERR_peek_last_error || !f.p_ERR_set_mark || !f.p_ERR_pop_to_mark || size > uint64_t(INT32_MAX))
        return false;
    BIO* in = f.p_BIO_new_mem_buf(text, int(size));
    if (!in)
        return false;
    // The library's own block reader, so that a block is what its load
    // would take; the end of the text reads as an error of its own.
    f.p_ERR_set_mark();
    bool sound = true;
    auto blocks = std::make_shared<Blocks>();
    for (;;) {
        char* kind = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (f.p_PEM_read_bio(in, &kind, &header, &data, &length) != 1) {
            sound = ERR_GET_REASON(f.p_ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            break;
        }
        std::string der(reinterpret_cast<const char*>(data), size_t(length));
        unsigned long hash = 0;
        sound = (std::strcmp(kind, PEM_STRING_X509) == 0 || std::strcmp(kind, PEM_STRING_X509_OLD) == 0) &&
                header[0] == 0 && subjectHash(der, hash);
        f.p_CRYPTO_free(kind, __FILE__, __LINE__);
        f.p_CRYPTO_free(header, __FILE__, __LINE__);
        f.p_CRYPTO_free(data, __FILE__, __LINE__);
        if (!sound)
            break;
        blocks->byHash.emplace(hash, blocks->der.size());
        blocks->der.push_back(std::move(der));
    }
    f.p_ERR_pop_to_mark();
    f.p_BIO_free(in);
    if (!sound || blocks->der.empty())
        return false;
    taken_.assign(blocks->der.size(), false);
    blocks_ = std::move(blocks);
    return true;
}

std::vector<std::string> TrustBundle::Take(unsigned long hash)
{
    std::vector<std::string> taken;
    if (!blocks_)
        return taken;
    const auto range = blocks_->byHash.equal_range(hash);
    for (auto i = range.first; i != range.second; ++i) {
        if (!taken_[i->second])
            taken.push_back(blocks_->der[i->second]);
        taken_[i->second] = true;
    }
    return taken;
}

void TrustBundle::Clear()
{
    blocks_.reset();
    taken_.clear();
    taken_.shrink_to_fit();
}

}  // namespace zqsrv
