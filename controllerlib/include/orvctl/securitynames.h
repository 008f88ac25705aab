// Names both ends of a secured host channel must agree on byte for byte.
#pragma once

#include <cstddef>

namespace zqsrv {

// Issuer of the certificate a controller carries from the factory, as the
// name is printed one-line in certificate order.
constexpr const char kDefaultIssuerName[] =
    "C=XX, ST=Unset, L=Unset, O=Vmo Factory Default, OU=Controller Certificates, CN=Vmo Default Issuer";
static_assert(sizeof(kDefaultIssuerName) - 1 == 97, "the default issuer name has 97 characters");

// Label and context text of the session-key derivation message.
constexpr const char kKeyDerivationLabel[] = "SessnKey";
constexpr const char kKeyDerivationContext[] = "VmoCtrl-Server";
static_assert(sizeof(kKeyDerivationLabel) - 1 == 8, "the derivation label has 8 characters");
static_assert(sizeof(kKeyDerivationContext) - 1 == 14, "the derivation context has 14 characters");

}  // namespace zqsrv
