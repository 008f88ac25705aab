// The pin of a controller certificate that no CA vouches for (self-signed or
// the factory default): its SHA-256 fingerprint in one file.
#pragma once

#include <cstddef>
#include <string>

namespace zqsrv {

// Lower-case hex SHA-256 of the DER bytes; empty when the digest fails.
std::string CertificateFingerprint(const unsigned char* der, size_t length);

// True when the certificate matches the pin in path; without a pin file the
// fingerprint is recorded there first (atomically) and the certificate is
// trusted. A mismatch, an unreadable or damaged pin, or a pin that cannot be
// recorded is false. Each outcome is logged with the fingerprint.
bool CheckCertificatePin(const char* path, const unsigned char* der, size_t length);

}  // namespace zqsrv
