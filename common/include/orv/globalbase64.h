// CGlobal: Base64 blocks and the masked text form of secrets.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace CGlobal {

// Check value of a masked text; the controller access library uses the same two values.
constexpr quint32 kMaskCheckSeed = 5381;
constexpr quint32 kMaskCheckFactor = 33;

int randomNonZeroByte();
int base64EncodeBlock(char* destination, size_t destinationSize, size_t* written, const unsigned char* source,
                      size_t sourceLength);
int base64DecodeBlock(unsigned char* destination, size_t destinationSize, size_t* written, const unsigned char* source,
                      size_t sourceLength);
// Results come from malloc and belong to the caller (free).
char* base64Encode(const unsigned char* source, size_t sourceLength, const char* prefix);
unsigned char* base64Decode(const char* text, size_t textLength, size_t* decodedLength);
char* maskString(const char* text);
char* unmaskString(const char* masked);

}  // namespace CGlobal
