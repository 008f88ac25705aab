// The library's error codes, 0 down to -36, and their texts.
#pragma once

#include <cstdint>

namespace zqsrv {

// Functions such as those of crypto.h return these as plain int, so 0 is success and failures are
// negative. A code added below -36 also needs ErrorName's range extended, or it is reported as
// "UNKNOWN".
enum ErrorCode : int32_t {
    kNoError = 0,
    kGeneralFailure = -1,
    kInvalidParameter = -2,
    // HttpClient's refusal of an oversized body or header block is this code.
    kInvalidDataFormat = -3,
    kNotSupported = -4,
    kDriverNotInstalled = -5,
    kInvalidServerName = -6,
    kCannotConnect = -7,
    kAccessDenied = -8,
    kMustUseCertificate = -9,
    kMustUseSmartCard = -10,
    kNotConnected = -11,
    kHttpErrorStatus = -12,
    // An HTTP exchange that outruns its time limit ends with this code, -13, not with kTimedOut.
    kIoError = -13,
    kMissingParameter = -14,
    kConflictingOptions = -15,
    kInvalidData = -16,
    kInvalidSize = -17,
    kBufferTooSmall = -18,
    kInvalidAlgorithm = -19,
    kInvalidOperation = -20,
    kIncorrectGcmTag = -21,
    kIncorrectSignature = -22,
    kIncorrectPassword = -23,
    kKeyMismatch = -24,
    kSelfSignedCertificate = -25,
    kDefaultCertificate = -26,
    kCannotValidateChain = -27,
    kCertificateExpired = -28,
    kCertificateRevoked = -29,
    kTimedOut = -30,
    kCanceled = -31,
    kNoPrivateKey = -32,
    kNotFound = -33,
    kEndOfFile = -34,
    kCertificateNameMismatch = -35,
    kCertificateNotYetValid = -36,
};

// "UNKNOWN" for any code outside 0 to -36.
const char* ErrorName(int32_t code);

}  // namespace zqsrv
