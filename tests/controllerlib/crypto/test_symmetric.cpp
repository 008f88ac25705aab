// Digests, symmetric keys and ciphers, key agreement and key derivation,
// each checked against python3-cryptography's results.
#include "ctlcryptofixtures.h"
#include "orvctl/crypto.h"
#include "orvctl/ecdh.h"
#include "orvctl/msgdigest.h"
#include "orvctl/securitynames.h"
#include "orvctl/symmetriccipher.h"
#include "orvctl/symmetrickey.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <vector>

using namespace zqsrv;
using namespace zqsrv::crypto;

namespace {

// The buffer comes back with undefined contents, so a test may compare only the bytes a library
// call has written; the rest is cut off with left() or truncate() first.
QByteArray sized(int n)
{
    return QByteArray(n, Qt::Uninitialized);
}

const unsigned char* u(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// data() detaches a shared QByteArray before handing out the pointer, so a write through it cannot
// reach other copies of the same block. Const arrays and temporaries take the overload above,
// which never copies.
unsigned char* u(QByteArray& b)
{
    return reinterpret_cast<unsigned char*>(b.data());
}

class Crypto : public ::testing::Test
{
protected:
    // Runs before each test in the fixture, so Initialize() has to return 0 again when it is
    // called repeatedly in one process. A failure here is fatal in SetUp, and the test body is
    // then skipped.
    void SetUp() override { ASSERT_EQ(Initialize(), 0); }
};

}  // namespace

// For four algorithms, three inputs and both the plain and the keyed form, the streamed digest
// must equal the one-shot digest. All 24 results then go to the oracle in a single call.
TEST_F(Crypto, DigestsAndHmacsMatchTheOracle)
{
    struct Case {
        uint32_t code;
        const char* name;
        size_t size;
    };
    const Case cases[] = {
        {kAlgSha1, "sha1", 20}, {kAlgSha256, "sha256", 32}, {kAlgSha384, "sha384", 48}, {kAlgSha512, "sha512", 64}};
    const QList<QByteArray> inputs = {QByteArray(), "abc", orvtest::randomBytes(100000)};
    // SHA-384 and SHA-512 have 128-byte blocks, so for them the same 77 bytes are shorter than a
    // block and are padded instead. Both ways HMAC prepares a key are thus covered.
    const QByteArray key = orvtest::randomBytes(77);  // longer than a SHA-1/256 block: hashed first
    // ops and ours grow together, one entry per combination, so index i means the same case in the
    // request, in our results and in the oracle's answer.
    QJsonArray ops;
    QList<QByteArray> ours;
    for (const Case& c : cases) {
        for (const QByteArray& in : inputs) {
            for (bool keyed : {false, true}) {
                // The streaming class is told to compute an HMAC by the key pointer alone; the
                // code is the same for both forms.
                MsgDigest digest(c.code, keyed ? key.constData() : nullptr, keyed ? size_t(key.size()) : 0);
                EXPECT_EQ(digest->GetSize(), c.size);
                // Fed in two halves, as a stream.
                ASSERT_EQ(digest->Update(in.constData(), size_t(in.size() / 2)), 0);
                // Subtracting the first half instead of halving again keeps the odd byte: "abc" is
                // fed as 1 and then 2 bytes. The empty input becomes two updates of length 0,
                // which must succeed as well.
                ASSERT_EQ(digest->Update(in.constData() + in.size() / 2, size_t(in.size() - in.size() / 2)), 0);
                // 64 bytes hold the largest digest here, SHA-512. For SHA-1 just the first 20 are
                // kept below, as the remainder is not part of the result.
                QByteArray out = sized(64);
                ASSERT_EQ(digest->Finish(u(out), 64), 0);
                ours << out.left(int(c.size));
                QByteArray oneShot = sized(64);
                // Unlike the class above, the one-shot function is given the keyed form in the
                // code itself, with 0x100 set, besides the key and its size.
                ASSERT_EQ(Digest(c.code | (keyed ? 0x100 : 0), in.constData(), size_t(in.size()), u(oneShot), 64,
                                 keyed ? key.constData() : nullptr, keyed ? size_t(key.size()) : 0),
                          0);
                EXPECT_EQ(oneShot.left(int(c.size)), ours.last());
                QJsonObject op{{"op", "digest"}, {"alg", c.name}, {"data", orvtest::hexOf(in)}};
                if (keyed)
                    op["key"] = orvtest::hexOf(key);
                ops.append(op);
            }
        }
    }
    const QJsonArray expected = orvtest::oracle(ops);
    ASSERT_EQ(expected.size(), ours.size()) << expected.first().toString().toStdString();
    for (int i = 0; i < ours.size(); ++i)
        EXPECT_EQ(orvtest::hexOf(ours[i]), expected[i].toString()) << i;
}

TEST_F(Crypto, DigestRefusals)
{
    orvtest::DebugLogCapture log;
    MsgDigest sha384(kAlgSha384);
    unsigned char small[32];
    // SHA-384 needs 48 bytes, so a 32-byte buffer is refused with a return code and a log line
    // naming both sizes. The capture is created first so that it is in place when the line is
    // written.
    EXPECT_EQ(sha384->Finish(small, sizeof small), kBufferTooSmall);
    EXPECT_TRUE(log.contains("crypto::MsgDigestImpl::Finish: Buffer is too small (32 < 48)"));
    // Only the digest codes; MD5 is reported, never computed.
    for (uint32_t code : {uint32_t(kAlgMd5), uint32_t(kAlgAes256Cbc), 0x1000202u, 0u}) {
        // The constructor has no return value, so an unsupported code shows up afterwards: the
        // size is 0 and Update reports the algorithm as invalid.
        MsgDigest digest(code);
        EXPECT_EQ(digest->GetSize(), 0u) << code;
        EXPECT_EQ(digest->Update("x", 1), kInvalidAlgorithm) << code;
    }
    // A finished digest takes nothing more.
    MsgDigest once(kAlgSha256);
    unsigned char out[32];
    ASSERT_EQ(once->Finish(out, sizeof out), 0);
    EXPECT_EQ(once->Update("x", 1), kInvalidOperation);
    EXPECT_EQ(once->Finish(out, sizeof out), kInvalidOperation);
}

TEST_F(Crypto, SymmetricKeyLengthsFollowTheCode)
{
    struct Case {
        uint32_t code;
        size_t length;
        int rc;
    };
    // Code 0 is accepted and gives a key of length 0. The oversized code is refused with -19, and
    // the length then reads 0 too, not the size that was asked for.
    const Case cases[] = {{kAlgAes256Gcm, 32, 0},
                          {kAlgAes256Cbc, 32, 0},
                          {kAlgHmacSha1, 20, 0},
                          {0, 0, 0},
                          {0x1080203, 0, -19}};  // 33 bytes: past the key
    for (const Case& c : cases) {
        SymmetricKey key;
        EXPECT_EQ(key->SetAlgorithm(c.code), c.rc) << std::hex << c.code;
        EXPECT_EQ(key->GetKeyLength(), c.length) << std::hex << c.code;
    }
    SymmetricKey key(kAlgAes256Gcm);
    // Choosing an algorithm does not create a key: until GenerateKey or SetKey is called, the 32
    // bytes read as zeros.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key->KeyData()), 32), QByteArray(32, 0));
    ASSERT_EQ(key->GenerateKey(), 0);
    SymmetricKey other(kAlgAes256Gcm);
    ASSERT_EQ(other->GenerateKey(), 0);
    // Two random 256-bit keys are equal with a chance of 1 in 2^256, so a match means that the
    // generator is not delivering random bytes.
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(key->KeyData()), 32),
              QByteArray(reinterpret_cast<const char*>(other->KeyData()), 32));
    unsigned char copy[32];
    // GetKey and SetKey are called without a length, so the buffer must be as long as the key's
    // algorithm demands, 32 bytes here. The receiving key already has its algorithm set for the
    // same reason.
    ASSERT_EQ(key->GetKey(copy), 0);
    ASSERT_EQ(other->SetKey(copy), 0);
    EXPECT_EQ(std::memcmp(other->KeyData(), key->KeyData(), 32), 0);
}

TEST_F(Crypto, CbcAgreesWithTheOracleBothWays)
{
    SymmetricKey key(kAlgAes256Cbc);
    ASSERT_EQ(key->GenerateKey(), 0);
    const QByteArray k(reinterpret_cast<const char*>(key->KeyData()), 32);
    SymmetricCipher cipher;
    ASSERT_EQ(cipher->SetKey(key), 0);
    const QByteArray iv = orvtest::randomBytes(16);
    QJsonArray ops;
    QList<QByteArray> plains;
    // These lengths sit around the 16-byte block boundary. An input of 0 or 16 bytes fills its
    // blocks exactly and must still gain a whole block of padding.
    for (int n : {0, 1, 15, 16, 17, 4096}) {
        const QByteArray plain = orvtest::randomBytes(n);
        // n + 16 is enough for any n, because padding adds between 1 and 16 bytes: 15 bytes become
        // 16, 16 become 32, and 17 become 32 with one byte of the buffer left over.
        QByteArray out = sized(n + 16);
        // length goes in as the room in the output buffer and comes back as the number of bytes
        // written, so it has to be set anew before the next call.
        size_t length = size_t(out.size());
        ASSERT_EQ(cipher->Encrypt(u(plain), size_t(n), u(out), length, u(iv), 16), 0) << n;
        EXPECT_EQ(length, size_t(n / 16 + 1) * 16) << n;
        plains << plain;
        // Two requests are queued per plain text: the oracle opens our cipher text, then encrypts
        // the same plain text itself. Result 2 * i is therefore the opened text and 2 * i + 1 the
        // oracle's cipher text.
        ops.append(QJsonObject{{"op", "cbc-decrypt"},
                               {"key", orvtest::hexOf(k)},
                               {"iv", orvtest::hexOf(iv)},
                               {"data", orvtest::hexOf(out.left(int(length)))}});
        ops.append(QJsonObject{{"op", "cbc-encrypt"},
                               {"key", orvtest::hexOf(k)},
                               {"iv", orvtest::hexOf(iv)},
                               {"data", orvtest::hexOf(plain)}});
    }
    const QJsonArray results = orvtest::oracle(ops);
    ASSERT_EQ(results.size(), ops.size());
    for (int i = 0; i < plains.size(); ++i) {
        EXPECT_EQ(results[2 * i].toString(), orvtest::hexOf(plains[i])) << i;
        const QByteArray theirs = orvtest::bytesOf(results[2 * i + 1].toString());
        QByteArray back = sized(theirs.size());
        size_t length = size_t(back.size());
        // The cipher that has just encrypted now decrypts without another SetKey, so one object
        // must serve both directions with the same key.
        ASSERT_EQ(cipher->Decrypt(u(theirs), size_t(theirs.size()), u(back), length, u(iv), 16), 0);
        // Decrypt strips the padding and lowers length to match: for the 17-byte text, 32 bytes go
        // in and length comes back as 17.
        EXPECT_EQ(back.left(int(length)), plains[i]);
    }
    // Bad padding is refused. Damaging the cipher text would give random
    // bytes, valid padding one time in 256; changing the IV changes the
    // plain text exactly: the last byte 10 ("secret" + ten pad bytes)
    // becomes 17, more than a block.
    QByteArray out = sized(32);
    size_t length = 32;
    ASSERT_EQ(cipher->Encrypt(u(QByteArray("secret")), 6, u(out), length, u(iv), 16), 0);
    QByteArray badIv = iv;
    // In CBC the first plain block is the decrypted block XORed with the IV, so a bit flipped in
    // the IV flips the same bit of the plain text. Here 0x0a ^ 0x11 is 0x1b, and 10 ^ 0x1b gives
    // 17.
    badIv[15] = char(badIv[15] ^ (0x0a ^ 0x11));
    QByteArray back = sized(16);
    length = 16;
    EXPECT_EQ(cipher->Decrypt(u(out), 16, u(back), length, u(badIv), 16), kGeneralFailure);
    // The refused call may have changed length, so it is set again. The untouched IV then shows
    // that the cipher text was good and that the refusal above came from the padding alone.
    length = 16;
    ASSERT_EQ(cipher->Decrypt(u(out), 16, u(back), length, u(iv), 16), 0);
    EXPECT_EQ(back.left(int(length)), QByteArray("secret"));
}

TEST_F(Crypto, GcmAgreesWithTheOracleAndRefusesAnyChange)
{
    SymmetricKey key(kAlgAes256Gcm);
    ASSERT_EQ(key->GenerateKey(), 0);
    const QByteArray k(reinterpret_cast<const char*>(key->KeyData()), 32);
    SymmetricCipher cipher;
    ASSERT_EQ(cipher->SetKey(key), 0);
    const QByteArray iv = orvtest::randomBytes(12);
    const QByteArray plain = orvtest::randomBytes(1000);
    const QByteArray aad = "header";
    // GCM does not pad: the cipher text is as long as the plain text, and the tag goes to a buffer
    // of its own.
    QByteArray out = sized(plain.size());
    unsigned char tag[16];
    size_t length = size_t(out.size());
    ASSERT_EQ(cipher->EncryptAead(u(plain), size_t(plain.size()), u(out), length, u(iv), 12, tag, 16, nullptr, 0), 0);
    // The oracle takes cipher text and tag as one string, 1000 + 16 bytes, while the library keeps
    // them apart. They are joined here and split again when the oracle's packet is decrypted.
    const QByteArray sealed = out + QByteArray(reinterpret_cast<const char*>(tag), 16);
    QByteArray withAad = sized(plain.size());
    unsigned char aadTag[16];
    length = size_t(withAad.size());
    ASSERT_EQ(cipher->EncryptAead(u(plain), size_t(plain.size()), u(withAad), length, u(iv), 12, aadTag, 16, u(aad),
                                  size_t(aad.size())),
              0);
    const QJsonArray results = orvtest::oracle(
        {QJsonObject{{"op", "gcm-decrypt"},
                     {"key", orvtest::hexOf(k)},
                     {"iv", orvtest::hexOf(iv)},
                     {"data", orvtest::hexOf(sealed)}},
         QJsonObject{{"op", "gcm-decrypt"},
                     {"key", orvtest::hexOf(k)},
                     {"iv", orvtest::hexOf(iv)},
                     {"aad", orvtest::hexOf(aad)},
                     {"data", orvtest::hexOf(withAad + QByteArray(reinterpret_cast<const char*>(aadTag), 16))}},
         QJsonObject{{"op", "gcm-encrypt"},
                     {"key", orvtest::hexOf(k)},
                     {"iv", orvtest::hexOf(iv)},
                     {"data", orvtest::hexOf(plain)}}});
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].toString(), orvtest::hexOf(plain));
    EXPECT_EQ(results[1].toString(), orvtest::hexOf(plain));  // the additional data is authenticated
    const QByteArray theirs = orvtest::bytesOf(results[2].toString());
    ASSERT_EQ(theirs.size(), plain.size() + 16);

    // Decrypted in place, as packets are.
    QByteArray inPlace = theirs.left(plain.size());
    length = size_t(inPlace.size());
    ASSERT_EQ(cipher->DecryptAead(u(inPlace), size_t(inPlace.size()), u(inPlace), length, u(iv), 12,
                                  u(theirs) + plain.size(), 16, nullptr, 0),
              0);
    EXPECT_EQ(inPlace, plain);

    // The offset also selects the packet. From 0 up, one bit is flipped at that position. With -1
    // the packet stays intact but is opened with additional data it was not sealed with; with -2
    // the packet sealed with "header" is opened without it.
    struct Damage {
        const char* what;
        int offset;  // into ciphertext + tag
        QByteArray aad;
    };
    // The cipher text is 1000 bytes long, so plain.size() + 3 is 1003, the fourth byte of the tag.
    const Damage damages[] = {{"tag byte", plain.size() + 3, {}},
                              {"ciphertext byte", 10, {}},
                              {"additional data added", -1, "header"},
                              {"additional data dropped", -2, {}}};
    for (const Damage& d : damages) {
        QByteArray data = d.offset == -2 ? withAad + QByteArray(reinterpret_cast<const char*>(aadTag), 16) : theirs;
        if (d.offset >= 0)
            data[d.offset] = char(data[d.offset] ^ 0x01);
        // The contents are undefined at this point, so the zeros expected below have to be written
        // by DecryptAead when it finds the tag wrong.
        QByteArray back = sized(plain.size());
        length = size_t(back.size());
        EXPECT_EQ(cipher->DecryptAead(u(data), size_t(plain.size()), u(back), length, u(iv), 12, u(data) + plain.size(),
                                      16, d.aad.isEmpty() ? nullptr : u(d.aad), size_t(d.aad.size())),
                  kIncorrectGcmTag)
            << d.what;
        EXPECT_EQ(back, QByteArray(plain.size(), 0)) << d.what << ": nothing unauthenticated is handed on";
    }
}

TEST_F(Crypto, OneCipherKeepsAgreeingPacketAfterPacket)
{
    // A channel's cipher serves its packets both ways and keeps the key's
    // schedule between them: each packet must still match the oracle,
    // whatever came before it.
    SymmetricKey keys[3] = {SymmetricKey(kAlgAes256Gcm), SymmetricKey(kAlgAes256Gcm), SymmetricKey(kAlgAes256Cbc)};
    for (SymmetricKey& key : keys)
        ASSERT_EQ(key->GenerateKey(), 0);
    struct Step {
        int key;  // 2 is the CBC key
        bool encrypt;
        int ivLength;
        bool damaged;  // a flipped tag byte
    };
    // Key 0 is used in both directions, then with a 16-byte IV, back to 12 bytes with a damaged
    // packet, and directly afterwards with a good one. Key 1, the CBC key and key 0 again follow,
    // so state left over from another key, mode, IV length or failure would show up as a wrong
    // packet.
    const Step steps[] = {{0, true, 12, false},  {0, false, 12, false}, {0, true, 12, false},  {0, false, 16, false},
                          {0, true, 16, false},  {0, false, 12, true},  {0, false, 12, false}, {1, true, 12, false},
                          {1, false, 12, false}, {2, true, 16, false},  {2, false, 16, false}, {2, true, 16, false},
                          {2, false, 16, false}, {0, false, 12, false}, {0, true, 12, false}};
    auto hexKey = [&](int i) {
        return orvtest::hexOf(QByteArray(reinterpret_cast<const char*>(keys[i]->KeyData()), 32));
    };
    QList<QByteArray> plains, ivs;
    QJsonArray sealing;  // the oracle's packets for the decrypting steps
    // The packets to be decrypted are all made beforehand. The second loop can then run the steps
    // in order on one cipher, with no oracle call between them.
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Lengths run from 100 to 618 bytes in steps of 37, so neighbouring packets differ in size
        // and in how far they fill their last block.
        plains << orvtest::randomBytes(100 + 37 * int(i));
        ivs << orvtest::randomBytes(steps[i].ivLength);
        if (!steps[i].encrypt)
            sealing.append(QJsonObject{{"op", steps[i].key == 2 ? "cbc-encrypt" : "gcm-encrypt"},
                                       {"key", hexKey(steps[i].key)},
                                       {"iv", orvtest::hexOf(ivs.last())},
                                       {"data", orvtest::hexOf(plains.last())}});
    }
    const QJsonArray sealed = orvtest::oracle(sealing);
    ASSERT_EQ(sealed.size(), sealing.size());

    SymmetricCipher cipher;
    int current = -1;
    // sealed has entries for the decrypting steps alone, so it needs its own counter: step 3 is
    // the second of them and takes sealed[1].
    int next = 0;
    QJsonArray opening;  // our packets of the encrypting steps, for the oracle
    QList<int> opened;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        const bool gcm = s.key != 2;
        // SetKey is called only when the key changes, at steps 0, 7, 9 and 13. Calling it for each
        // packet would rebuild the state that this test wants carried over.
        if (s.key != current) {
            ASSERT_EQ(cipher->SetKey(keys[s.key]), 0) << i;
            current = s.key;
        }
        const QByteArray& plain = plains[int(i)];
        if (s.encrypt) {
            // The 16 spare bytes are for CBC padding. GCM leaves them unused, and the truncate
            // below removes them before the tag is appended.
            QByteArray out = sized(plain.size() + 16);
            size_t length = size_t(out.size());
            unsigned char tag[16];
            const int rc = gcm ? cipher->EncryptAead(u(plain), size_t(plain.size()), u(out), length, u(ivs[int(i)]),
                                                     size_t(s.ivLength), tag, 16, nullptr, 0)
                               : cipher->Encrypt(u(plain), size_t(plain.size()), u(out), length, u(ivs[int(i)]), 16);
            ASSERT_EQ(rc, 0) << i;
            out.truncate(int(length));
            if (gcm)
                out += QByteArray(reinterpret_cast<const char*>(tag), 16);
            opening.append(QJsonObject{{"op", gcm ? "gcm-decrypt" : "cbc-decrypt"},
                                       {"key", hexKey(s.key)},
                                       {"iv", orvtest::hexOf(ivs[int(i)])},
                                       {"data", orvtest::hexOf(out)}});
            // Keeps the step number of each packet sent to the oracle, since the results are
            // numbered without the decrypting steps: results[3] belongs to step 7.
            opened << int(i);
            continue;
        }
        QByteArray in = orvtest::bytesOf(sealed[next++].toString());
        // A GCM packet from the oracle ends in its 16-byte tag, which is passed separately; a CBC
        // packet is cipher text throughout.
        const int bodyLength = gcm ? in.size() - 16 : in.size();
        if (s.damaged)
            in[in.size() - 1] = char(in[in.size() - 1] ^ 0x01);
        QByteArray back = sized(in.size());
        size_t length = size_t(back.size());
        const int rc = gcm ? cipher->DecryptAead(u(in), size_t(bodyLength), u(back), length, u(ivs[int(i)]),
                                                 size_t(s.ivLength), u(in) + bodyLength, 16, nullptr, 0)
                           : cipher->Decrypt(u(in), size_t(bodyLength), u(back), length, u(ivs[int(i)]), 16);
        // The packet has already been taken from sealed, so later steps stay aligned. The next
        // step uses the same key without a SetKey and must succeed, so a refused packet may not
        // spoil the cipher.
        if (s.damaged) {
            EXPECT_EQ(rc, kIncorrectGcmTag) << i;
            continue;
        }
        ASSERT_EQ(rc, 0) << i;
        EXPECT_EQ(back.left(int(length)), plain) << i;
    }
    const QJsonArray results = orvtest::oracle(opening);
    ASSERT_EQ(results.size(), opening.size());
    for (int j = 0; j < opened.size(); ++j)
        EXPECT_EQ(results[j].toString(), orvtest::hexOf(plains[opened[j]])) << opened[j];
}

TEST_F(Crypto, CipherRefusals)
{
    SymmetricKey gcm(kAlgAes256Gcm), cbc(kAlgAes256Cbc), shortKey(0x800103);
    const QByteArray iv(16, 1);
    QByteArray in(32, 2), out = sized(48);
    unsigned char tag[16] = {};
    size_t length = 48;
    SymmetricCipher unbound;
    // Without a SetKey there is no mode or key to work with, and the call is refused whatever its
    // arguments are.
    EXPECT_EQ(unbound->Encrypt(u(in), 32, u(out), length, u(iv), 16), kInvalidOperation);
    SymmetricCipher c;
    ASSERT_EQ(c->SetKey(gcm), 0);
    // The kind of call must suit the key's mode: Encrypt refuses a GCM key, and EncryptAead
    // refuses a CBC key below.
    EXPECT_EQ(c->Encrypt(u(in), 32, u(out), length, u(iv), 16), kNotSupported);
    ASSERT_EQ(c->SetKey(cbc), 0);
    EXPECT_EQ(c->EncryptAead(u(in), 32, u(out), length, u(iv), 12, tag, 16, nullptr, 0), kNotSupported);
    // The padded result must fit: 32 bytes encrypt to 48.
    length = 47;
    EXPECT_EQ(c->Encrypt(u(in), 32, u(out), length, u(iv), 16), kBufferTooSmall);
    length = 48;
    // The buffer is large enough this time, so the 12-byte IV is what gets refused: CBC needs a
    // full 16-byte block.
    EXPECT_EQ(c->Encrypt(u(in), 32, u(out), length, u(iv), 12), kInvalidParameter);
    // SetKey takes this key without complaint; that its algorithm cannot be used comes out at the
    // first Encrypt.
    ASSERT_EQ(c->SetKey(shortKey), 0);
    EXPECT_EQ(c->Encrypt(u(in), 32, u(out), length, u(iv), 16), kInvalidAlgorithm);
    ASSERT_EQ(c->SetKey(gcm), 0);
    // Without padding GCM needs exactly 32 bytes of room, so 31 is one short.
    length = 31;
    EXPECT_EQ(c->EncryptAead(u(in), 32, u(out), length, u(iv), 12, tag, 16, nullptr, 0), kBufferTooSmall);
    length = 32;
    // tag has just 16 bytes, so the length of 17 must be refused before anything is written to it.
    EXPECT_EQ(c->EncryptAead(u(in), 32, u(out), length, u(iv), 12, tag, 17, nullptr, 0), kInvalidParameter);
}

// Follows the required order: curve, own key, public point, peer's point, shared secret, session
// key. Calls made too early or repeated are tried along the way and must return kInvalidOperation
// without disturbing the exchange.
TEST_F(Crypto, EcdhAgreesWithTheOracle)
{
    ECDH ours;
    EXPECT_EQ(ours->SetCurve(kAlgEcP384), kGeneralFailure);  // the key code, not the agreement code
    // The refused SetCurve left no curve behind, so there is nothing to generate a key on yet.
    EXPECT_EQ(ours->GenerateKey(), kInvalidOperation);
    ASSERT_EQ(ours->SetCurve(kAlgEcdhP384), 0);
    size_t length = 129;
    unsigned char point[129];
    EXPECT_EQ(ours->GetPublicKey(point, length), kInvalidOperation);
    EXPECT_EQ(ours->ComputeSharedSecret(), kInvalidOperation);
    ASSERT_EQ(ours->GenerateKey(), 0);
    EXPECT_EQ(ours->GenerateKey(), kInvalidOperation);
    EXPECT_EQ(ours->GetMaxPublicKeySize(), 129u);
    length = 96;
    EXPECT_EQ(ours->GetPublicKey(point, length), kBufferTooSmall);
    // When the buffer is too small, length returns the size needed: one format byte and two
    // 48-byte coordinates, 97 in all. The retry below passes that very value.
    EXPECT_EQ(length, 97u);
    ASSERT_EQ(ours->GetPublicKey(point, length), 0);
    ASSERT_EQ(length, 97u);
    // 0x04 marks an uncompressed point, with both coordinates written out.
    EXPECT_EQ(point[0], 0x04);

    const QJsonArray results = orvtest::oracle(
        {QJsonObject{{"op", "ecdh"}, {"peer", orvtest::hexOf(QByteArray(reinterpret_cast<char*>(point), 97))}}});
    ASSERT_EQ(results.size(), 1);
    const QByteArray peer = orvtest::bytesOf(results[0].toObject()["public"].toString());
    const QByteArray secret = orvtest::bytesOf(results[0].toObject()["secret"].toString());
    ASSERT_EQ(secret.size(), 48);
    ASSERT_EQ(ours->SetPeerPublicKey(u(peer), size_t(peer.size())), 0);
    EXPECT_EQ(ours->SetPeerPublicKey(u(peer), size_t(peer.size())), kInvalidOperation);
    ASSERT_EQ(ours->ComputeSharedSecret(), 0);
    // The copying selector hands the secret over as it is.
    SymmetricKey copied(kAlgAes256Gcm);
    ASSERT_EQ(ours->DeriveSessionKey(kDeriveCopy, copied), 0);
    // The P-384 secret is 48 bytes and the key holds 32, so the copy takes the leading part.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copied->KeyData()), 32), secret.left(32));

    SymmetricKey session(kAlgAes256Gcm);
    ASSERT_EQ(ours->DeriveSessionKey(kDeriveSessionKey, session), 0);
    SymmetricKey untouched(kAlgAes256Gcm);
    EXPECT_EQ(ours->DeriveSessionKey(0x999, untouched), kInvalidAlgorithm);
    // The oracle derives from its own copy of the secret with the library's label and context, so
    // a difference in the secret, either string or the derivation itself would give another key.
    const QJsonArray derived = orvtest::oracle({QJsonObject{{"op", "derive"},
                                                            {"secret", orvtest::hexOf(secret)},
                                                            {"label", zqsrv::kKeyDerivationLabel},
                                                            {"context", zqsrv::kKeyDerivationContext}}});
    ASSERT_EQ(derived.size(), 1);
    EXPECT_EQ(orvtest::hexOf(QByteArray(reinterpret_cast<const char*>(session->KeyData()), 32)), derived[0].toString());
}

TEST_F(Crypto, EcdhRefusesPointsOffTheCurveOrTheWrongSize)
{
    ECDH ours;
    EXPECT_EQ(ours->SetPeerPublicKey(nullptr, 0), kInvalidOperation);  // no curve yet
    ASSERT_EQ(ours->SetCurve(kAlgEcdhP384), 0);
    ASSERT_EQ(ours->GenerateKey(), 0);
    size_t length = 129;
    unsigned char point[129];
    ASSERT_EQ(ours->GetPublicKey(point, length), 0);
    QByteArray offCurve(reinterpret_cast<char*>(point), 97);
    // Byte 96 is the last one of the y coordinate. For a given x at most two y values lie on the
    // curve, so changing the lowest bit moves the point off it.
    offCurve[96] = char(offCurve[96] ^ 0x01);
    EXPECT_EQ(ours->SetPeerPublicKey(u(offCurve), 97), kGeneralFailure);
    // This is the valid point cut one byte short, so the length is what gets refused.
    EXPECT_EQ(ours->SetPeerPublicKey(point, 96), kGeneralFailure);
    // Refused points must not be kept: the object still counts as having no peer, and neither the
    // secret nor a session key can be had from it.
    EXPECT_EQ(ours->ComputeSharedSecret(), kInvalidOperation);
    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(ours->DeriveSessionKey(kDeriveSessionKey, key), kInvalidOperation);
}

TEST_F(Crypto, KeyDerivationSelectors)
{
    const QByteArray secret = orvtest::randomBytes(48);
    unsigned char out[40];
    // The 0xAA fill makes leftovers visible: a byte the function does not write would still be
    // 0xAA and fail the comparison.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(DeriveKeyBySelector(kDeriveCopy, u(secret), 16, out, 40), 0);
    // A source shorter than the output is filled up with zeros: 16 bytes copied, 24 cleared.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 40), secret.left(16) + QByteArray(24, 0));
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(DeriveKeyBySelector(777, u(secret), 48, out, 40), kInvalidAlgorithm);
    // An unknown selector clears the whole output as well, so a caller who ignores the return code
    // does not go on with old bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 40), QByteArray(40, 0));
    // The session key derivation accepts neither 16 nor 33 bytes of output, although out has room
    // for both; the exchange test above derives 32.
    EXPECT_EQ(DeriveKeyBySelector(kDeriveSessionKey, u(secret), 48, out, 16), kInvalidSize);
    EXPECT_EQ(DeriveKey(u(secret), 48, out, 33), kInvalidSize);
}

TEST_F(Crypto, RandomBytesFromManyThreads)
{
    std::vector<std::thread> threads;
    // Plain buffers: copies of one QByteArray share one block that each thread
    // would detach inside Qt. ThreadSanitizer cannot see Qt's reference counts,
    // so the last thread's write into the block it came to own alone looked
    // like a race with another thread's copy out of it.
    std::vector<std::array<unsigned char, 64>> results(8);
    // i is captured by value because the loop goes on changing it while the threads run; by
    // reference, two threads could end up writing to the same element.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { EXPECT_EQ(RandomBytes(results[size_t(i)].data(), 64), 0); });
    // The results may be read only after the joins, which order all the threads' writes before the
    // comparisons.
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        for (size_t j = i + 1; j < results.size(); ++j)
            EXPECT_NE(results[i], results[j]);
    // Asking for zero bytes succeeds even with a null pointer.
    EXPECT_EQ(RandomBytes(nullptr, 0), 0);
}
