// AES-CBC in the program's two stored forms, and hex text.
//
// AES-128 form: 16 bytes of value p, the data, p bytes of value p, where p
// pads the data to whole blocks (0..15). AES-256 form: the data, then q bytes
// of value q that pad it to whole 32-byte units. Data that already fills
// whole units is stored unpadded, unless its end looks like padding; then a
// full unit of 32 bytes of value 32 follows, so that reading back is exact.
#include "orv/globalcrypto.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "platform/opensslfunctions.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Also the size of the start vector and of the leading block in the AES-128 form.
constexpr int kAesBlock = 16;
constexpr quint64 kAes256Unit = 32;
// Far below INT_MAX: the cipher steps count in int and add a block or two.
constexpr quint64 kLargestCipherInput = INT_MAX - 4 * kAes256Unit;

// A cipher context from the library (1.1 and later); with a 1.0 library,
// where EVP_CIPHER_CTX_new is not bound, the structure lives here.
class CipherContext
{
public:
    CipherContext()
    {
        // The binding decides, not the outcome: when the library's allocation fails, get() returns
        // null and runCipher gives up.
        if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
            m_context = g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
            m_fromLibrary = true;
        } else {
            // m_storage is raw memory, so it is zeroed to keep stray bytes from being read as
            // pointers or flags.
            std::memset(m_storage, 0, sizeof m_storage);
            m_context = reinterpret_cast<EVP_CIPHER_CTX*>(m_storage);
        }
    }
    ~CipherContext()
    {
        // m_fromLibrary keeps m_storage, which is part of this object, from reaching the library's
        // free function.
        if (m_fromLibrary && m_context && g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
            g_OpenSSL_fptr_EVP_CIPHER_CTX_free(m_context);
    }
    // A copy would free the same library context twice, or point into the storage of another
    // object.
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    EVP_CIPHER_CTX* get() const { return m_context; }

private:
    // The library writes its own structure here, so size and alignment must cover that structure
    // as 1.0 lays it out.
    alignas(16) unsigned char m_storage[512];
    EVP_CIPHER_CTX* m_context = nullptr;
    bool m_fromLibrary = false;
};

// The first 2 * size hex digits of the key text as key bytes.
bool keyFromText(const QByteArray& keyText, quint64 size, QByteArray& key)
{
    // A 16-byte key needs 32 digits and a 32-byte key 64; digits beyond that are ignored.
    if (static_cast<quint64>(keyText.size()) < 2 * size) {
        ORV_LOG_ERROR(QStringLiteral("The key text holds fewer than %1 hex digits").arg(2 * size));
        return false;
    }
    // hexDecode takes the digit count in length and leaves the byte count there, so 32 becomes 16.
    quint64 length = 2 * size;
    const auto bytes = CGlobal::secretBlock(CGlobal::hexDecode(keyText.constData(), length), size_t(size));
    if (!bytes)
        return false;
    // The byte array makes its own copy, because the decoded block goes when this function
    // returns.
    key = QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<int>(length));
    return true;
}

bool fitsCipher(quint64 length)
{
    // Must run before runCipher narrows the length to int. The margin of 128 bytes covers at most
    // 32 bytes added by the stored form and the 32 spare output bytes of cipherUpdate.
    if (length <= kLargestCipherInput)
        return true;
    ORV_LOG_ERROR(QStringLiteral("Data of %1 bytes is too large to encrypt").arg(length));
    return false;
}

unsigned char* allocate(quint64 size)
{
    // malloc(0) may return null, so one byte is asked for instead; null then means only that
    // memory ran out.
    return static_cast<unsigned char*>(std::malloc(size ? size : 1));
}

// Cleared when it goes, for blocks that held clear text or key bytes.
CGlobal::SecretBlock<unsigned char> allocateSecret(quint64 size)
{
    // The size given for clearing matches what allocate really reserved, including the single byte
    // for size 0.
    return CGlobal::secretBlock(allocate(size), size_t(size ? size : 1));
}

// Length of the trailing padding: v bytes of value v, 1 <= v <= limit.
quint64 paddingLength(const unsigned char* data, quint64 length, quint64 limit)
{
    if (length == 0)
        return 0;
    // The last byte names the pad size. With limit 32, data ending in 7, 3, 3, 3 gives 3, while 7,
    // 3, 3 gives 0 because the third byte from the end differs.
    const quint64 v = data[length - 1];
    // v > length must be refused here, or length - v below would wrap around.
    if (v < 1 || v > limit || v > length)
        return 0;
    for (quint64 i = length - v; i < length; ++i)
        if (data[i] != v)
            return 0;
    return v;
}

bool initCipher(const unsigned char* key, EVP_CIPHER_CTX* context, bool encrypt, bool aes256)
{
    // The OpenSSL functions are pointers that may be unbound, so each one is tested before its
    // call and a missing one is logged by name.
    if (!g_OpenSSL_fptr_EVP_CIPHER_CTX_init) {
        ORV_LOG_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
        return false;
    }
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init(context);
    const auto cipher = aes256 ? g_OpenSSL_fptr_EVP_aes_256_cbc : g_OpenSSL_fptr_EVP_aes_128_cbc;
    if (!cipher) {
        ORV_LOG_ERROR(aes256 ? QStringLiteral("OpenSSL EVP_aes_256_cbc call failed")
                             : QStringLiteral("OpenSSL EVP_aes_128_cbc call failed"));
        return false;
    }
    const auto init = encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    if (!init) {
        ORV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                              : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return false;
    }
    // Both directions start from this fixed vector, and the stored forms carry none. With another
    // vector, the first 16 bytes of data already stored would decrypt wrongly.
    static const unsigned char zeroVector[kAesBlock] = {};
    // OpenSSL reports success as 1, hence the exact comparison.
    return init(context, cipher(), nullptr, key, zeroVector) == 1;
}

// Encrypts or decrypts whole blocks in one update step and no final step:
// the cipher's own padding is switched off, or, without that switch, one
// spare block is fed so that decryption holds back none of the real blocks.
unsigned char* cipherUpdate(EVP_CIPHER_CTX* context, const unsigned char* input, int& length, bool encrypt)
{
    const auto init = encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    const auto update = encrypt ? g_OpenSSL_fptr_EVP_EncryptUpdate : g_OpenSSL_fptr_EVP_DecryptUpdate;
    if (!init) {
        ORV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                              : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return nullptr;
    }
    if (!update) {
        ORV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptUpdate call failed")
                              : QStringLiteral("OpenSSL EVP_DecryptUpdate call failed"));
        return nullptr;
    }
    // With no final step, a partial block would stay inside the context: 40 bytes would yield only
    // 32. Such lengths are refused; the callers pad first.
    if (!input || length < 0 || length % kAesBlock != 0)
        return nullptr;
    // Clear text on one side or the other: cleared unless handed out.
    auto output = allocateSecret(static_cast<quint64>(length) + 2 * kAesBlock);
    if (!output)
        return nullptr;
    // Null arguments keep the cipher, key and vector that initCipher set, so this call only starts
    // the run again.
    if (init(context, nullptr, nullptr, nullptr, nullptr) != 1)
        return nullptr;
    const unsigned char* feed = input;
    int feedLength = length;
    CGlobal::MallocBlock<unsigned char> spare;
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding) {
        // With padding off, decryption hands out the last block at once instead of keeping it for
        // a final step.
        g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(context, 0);
    } else if (!encrypt) {
        // Encryption hands out each whole block at once, so only decryption needs this. For 32
        // real bytes, 48 are fed: the update writes 32 and holds back the spare block. The copy
        // contains ciphertext only, so it needs no clearing.
        spare.reset(allocate(static_cast<quint64>(length) + kAesBlock));
        if (!spare)
            return nullptr;
        std::memcpy(spare.get(), input, static_cast<size_t>(length));
        std::memset(spare.get() + length, 0, kAesBlock);
        feed = spare.get();
        feedLength = length + kAesBlock;
    }
    int written = 0;
    // The output has room for length + 32 bytes: the feed of up to length + 16 and one more block
    // that the update may need.
    const int rc = update(context, output.get(), &written, feed, feedLength);
    // Any other count means that a real block was held back or the spare one came out, so the
    // output is dropped and cleared.
    if (rc != 1 || written != length)
        return nullptr;
    length = written;
    // From here the caller owns the block and must free it.
    return output.release();
}

// One whole CGlobal cipher run over a prepared buffer.
unsigned char* runCipher(const QByteArray& key, const unsigned char* input, quint64 inputLength, bool encrypt,
                         bool aes256, quint64& outputLength)
{
    // Each run gets a fresh context, so no key or chaining state passes from one run to the next.
    CipherContext context;
    if (!context.get())
        return nullptr;
    const auto k = reinterpret_cast<const unsigned char*>(key.constData());
    bool ready =
        aes256
            ? (encrypt ? CGlobal::initAes256Encrypt(k, context.get()) : CGlobal::initAes256Decrypt(k, context.get()))
            : (encrypt ? CGlobal::initAes128Encrypt(k, context.get()) : CGlobal::initAes128Decrypt(k, context.get()));
    if (!ready)
        return nullptr;
    // The cast cannot overflow, since the callers have passed the length through fitsCipher. The
    // update step then uses this variable for both input and output length.
    int length = static_cast<int>(inputLength);
    unsigned char* output = encrypt ? CGlobal::encryptUpdate(context.get(), input, length)
                                    : CGlobal::decryptUpdate(context.get(), input, length);
    // On failure outputLength keeps its old value, which is why the callers start it at 0.
    if (output)
        outputLength = static_cast<quint64>(length);
    return output;
}

void fail(unsigned char*& result, quint64& length)
{
    // Callers that fail through here leave a null result and length 0, so no stale pointer or size
    // can be taken for output.
    result = nullptr;
    length = 0;
}

}  // namespace

bool CGlobal::initAes128Encrypt(const unsigned char* key, EVP_CIPHER_CTX* context)
{
    // The two flags are encrypt, then aes256; the four init methods differ only in these.
    return initCipher(key, context, true, false);
}

bool CGlobal::initAes128Decrypt(const unsigned char* key, EVP_CIPHER_CTX* context)
{
    return initCipher(key, context, false, false);
}

bool CGlobal::initAes256Encrypt(const unsigned char* key, EVP_CIPHER_CTX* context)
{
    return initCipher(key, context, true, true);
}

bool CGlobal::initAes256Decrypt(const unsigned char* key, EVP_CIPHER_CTX* context)
{
    return initCipher(key, context, false, true);
}

unsigned char* CGlobal::encryptUpdate(EVP_CIPHER_CTX* context, const unsigned char* input, int& length)
{
    // length goes in as the input size, a multiple of 16, and is left as it was if the step fails.
    return cipherUpdate(context, input, length, true);
}

unsigned char* CGlobal::decryptUpdate(EVP_CIPHER_CTX* context, const unsigned char* input, int& length)
{
    return cipherUpdate(context, input, length, false);
}

bool CGlobal::aes128Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                            quint64& length)
{
    SecretBytes key;
    // Null data is accepted only with length 0, which encrypts an empty value.
    if ((!data && length > 0) || !keyFromText(keyText, 16, key.bytes) || !fitsCipher(length)) {
        fail(result, length);
        return false;
    }
    const quint64 n = length;
    // For 20 bytes of data p is 12 and total 16 + 20 + 12 = 48. Empty data gives p = 0 and total
    // 16, so even then there is one block to encrypt.
    const quint64 p = (n % kAesBlock) ? kAesBlock - n % kAesBlock : 0;
    const quint64 total = kAesBlock + n + p;
    const auto form = allocateSecret(total);
    if (!form) {
        fail(result, length);
        return false;
    }
    // Filling the whole buffer with p writes the leading block and the trailing pad in one go; the
    // data is then copied over the middle.
    std::memset(form.get(), static_cast<int>(p), total);
    if (n)
        std::memcpy(form.get() + kAesBlock, data, n);
    quint64 outLength = 0;
    result = runCipher(key.bytes, form.get(), total, true, false, outLength);
    length = result ? outLength : 0;
    return result != nullptr;
}

// The result holds the data followed by zero bytes up to the ciphertext's
// size; the length is that of the data alone. The leading block tells the pad
// size; for input not in that form the trailing pad decides.
bool CGlobal::aes128Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                            quint64& length)
{
    SecretBytes key;
    const quint64 n = length;
    // The leading block makes every valid input at least 16 bytes long, so empty input is an error
    // here, unlike in aes256Decrypt.
    if (!data || n == 0 || n % kAesBlock != 0 || !keyFromText(keyText, 16, key.bytes) || !fitsCipher(n)) {
        fail(result, length);
        return false;
    }
    quint64 plainLength = 0;
    // The block is held for clearing under its full size n, because length is about to shrink.
    auto block = CGlobal::secretBlock(runCipher(key.bytes, data, n, false, false, plainLength), size_t(n));
    if (!block || plainLength != n) {
        fail(result, length);
        return false;
    }
    unsigned char* plain = block.get();
    quint64 pad = 0;
    const unsigned char header = plain[0];
    // The size test leaves room for the leading block and the pad together. With header 12, 48
    // bytes pass, but 16 bytes do not, as the pad would then reach into the leading block.
    bool headerValid = header < kAesBlock && n >= quint64(kAesBlock) + header;
    for (int i = 1; headerValid && i < kAesBlock; ++i)
        headerValid = plain[i] == header;
    // With header 0 this loop does not run: the data filled its blocks and there is no pad to
    // check.
    for (quint64 i = n - header; headerValid && i < n; ++i)
        headerValid = plain[i] == header;
    if (headerValid)
        pad = header;
    else
        pad = qMin<quint64>(paddingLength(plain, n, kAesBlock), n - kAesBlock);
    const quint64 dataLength = n - kAesBlock - pad;
    // Source and target overlap, so memcpy would not do.
    std::memmove(plain, plain + kAesBlock, dataLength);
    // At least 16 bytes are zeroed, so the data is followed by a terminator and no clear text
    // remains behind it.
    std::memset(plain + dataLength, 0, n - dataLength);
    result = block.release();
    length = dataLength;
    return true;
}

bool CGlobal::aes256Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                            quint64& length)
{
    SecretBytes key;
    // Null data is refused even with length 0, whereas aes128Encrypt accepts that case.
    if (!data || !keyFromText(keyText, kAes256Unit, key.bytes) || !fitsCipher(length)) {
        fail(result, length);
        return false;
    }
    const quint64 n = length;
    // 20 bytes get q = 12 and become 32. 32 bytes ending in the value 1 look padded, so q becomes
    // 32 and total 64; 32 bytes ending in the value 97 stay as they are.
    quint64 q = (n % kAes256Unit) ? kAes256Unit - n % kAes256Unit : 0;
    if (q == 0 && paddingLength(data, n, kAes256Unit) != 0)
        q = kAes256Unit;
    const quint64 total = n + q;
    const auto form = allocateSecret(total);
    if (!form) {
        fail(result, length);
        return false;
    }
    std::memset(form.get(), static_cast<int>(q), total);
    if (n)
        std::memcpy(form.get(), data, n);
    quint64 outLength = 0;
    // Empty data gives empty ciphertext without a cipher run. The one-byte block keeps the result
    // non-null, because null means failure.
    result = total ? runCipher(key.bytes, form.get(), total, true, true, outLength) : allocate(1);
    length = result ? outLength : 0;
    return result != nullptr;
}

bool CGlobal::aes256Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                            quint64& length)
{
    SecretBytes key;
    const quint64 m = length;
    if (!data || m % kAes256Unit != 0 || !keyFromText(keyText, kAes256Unit, key.bytes) || !fitsCipher(m)) {
        fail(result, length);
        return false;
    }
    // Counterpart of the empty case in aes256Encrypt: a non-null block with length 0.
    if (m == 0) {
        result = allocate(1);
        length = 0;
        return result != nullptr;
    }
    quint64 plainLength = 0;
    auto plain = CGlobal::secretBlock(runCipher(key.bytes, data, m, false, true, plainLength), size_t(m));
    if (!plain || plainLength != m) {
        fail(result, length);
        return false;
    }
    // Only the length shrinks. The pad bytes stay in the block and no terminator is added, so
    // callers must go by length.
    length = m - paddingLength(plain.get(), m, kAes256Unit);
    result = plain.release();
    return true;
}

int CGlobal::encryptDataToHex(const QString& data, QString& result, const QString& keyText)
{
    // Returns 0 for success and 1 for failure, the reverse of the bool methods; on failure result
    // is not touched.
    if (keyText.isEmpty())
        return 1;
    // UTF-8: Latin-1 would turn every other character (of a password, say)
    // into a question mark.
    QByteArray plain = data.toUtf8();
    unsigned char* cipherBytes = nullptr;
    quint64 length = static_cast<quint64>(plain.size());
    const bool encrypted = aes128Encrypt(reinterpret_cast<const unsigned char*>(plain.constData()), keyText.toLatin1(),
                                         cipherBytes, length);
    // The clear text is wiped before the outcome is looked at, so the failure path is covered as
    // well.
    wipeBytes(plain);
    // Ownership is taken before the check, so each return below frees the block.
    const MallocBlock<unsigned char> cipher(cipherBytes);
    if (!encrypted) {
        ORV_LOG_INFO(QStringLiteral("Data encryption failed"));
        return 1;
    }
    if (length == 0 || length % kAesBlock != 0) {
        ORV_LOG_INFO(QStringLiteral("Encrypted data size %1").arg(length));
        ORV_LOG_ERROR(QStringLiteral("Data encryption success but either empty string is returned or return "
                                     "string size is not multiple of 16"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Data encryption success return buffer size is %1").arg(length));
    const MallocBlock<char> hex(hexEncode(cipher.get(), length));
    if (!hex) {
        ORV_LOG_INFO(QStringLiteral("Memory allocation failed"));
        return 1;
    }
    // hexEncode has doubled length to the digit count and writes no terminator, so the size must
    // be passed. Five ASCII characters give 32 cipher bytes and 64 digits.
    result = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return 0;
}

bool CGlobal::encryptToHex(const QString& data, const QString& keyText, QString& result, bool dataIsHex)
{
    QByteArray plain;
    if (dataIsHex) {
        // Hex input is turned into the bytes it stands for, so "4142" encrypts two bytes, not four
        // characters.
        const QByteArray digits = data.toLatin1();
        quint64 length = static_cast<quint64>(digits.size());
        const auto bytes = secretBlock(hexDecode(digits.constData(), length), size_t(digits.size() / 2));
        if (!bytes) {
            ORV_LOG_INFO(QStringLiteral("Encryption failed"));
            return false;
        }
        plain = QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<int>(length));
    } else {
        plain = data.toUtf8();
    }
    unsigned char* cipherBytes = nullptr;
    quint64 length = static_cast<quint64>(plain.size());
    const bool encrypted =
        aes256Encrypt(reinterpret_cast<const unsigned char*>(plain.constData()), keyText.toUtf8(), cipherBytes, length);
    wipeBytes(plain);
    const MallocBlock<unsigned char> cipher(cipherBytes);
    if (!encrypted) {
        ORV_LOG_INFO(QStringLiteral("Encryption failed"));
        return false;
    }
    const MallocBlock<char> hex(hexEncode(cipher.get(), length));
    if (!hex) {
        ORV_LOG_ERROR(QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    // Empty data ends here with an empty result and true, since its ciphertext is empty too.
    result = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return true;
}

bool CGlobal::decryptFromHex(const QString& cipherHex, const QString& keyText, QString& result, bool resultAsHex)
{
    const QByteArray digits = cipherHex.toLatin1();
    quint64 length = static_cast<quint64>(digits.size());
    MallocBlock<unsigned char> cipher(hexDecode(digits.constData(), length));
    if (!cipher) {
        ORV_LOG_ERROR(QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    // The decrypted block is as long as the cipher text.
    const size_t blockSize = size_t(length ? length : 1);
    // aes256Decrypt replaces length with the data's size, so the block's size for clearing had to
    // be saved beforehand.
    unsigned char* plainBytes = nullptr;
    const bool ok = aes256Decrypt(cipher.get(), keyText.toUtf8(), plainBytes, length);
    cipher.reset();
    const auto plain = secretBlock(plainBytes, blockSize);
    if (!ok || !plain) {
        ORV_LOG_INFO(QStringLiteral("Decryption failed."));
        return false;
    }
    if (resultAsHex) {
        // hexEncode changes length within the next statement, where the order of evaluating
        // arguments is not fixed; the copy gives a stable size.
        const quint64 dataLength = length;
        const auto hex = secretBlock(hexEncode(plain.get(), length), size_t(2 * dataLength));
        if (!hex) {
            ORV_LOG_INFO(QStringLiteral("Encoding data failed"));
            return false;
        }
        result = QString::fromLatin1(hex.get(), static_cast<int>(length));
        return true;
    }
    const char* text = reinterpret_cast<const char*>(plain.get());
    // The block may have no terminator, so the search for one is bounded by length. The text ends
    // at the first zero byte, if there is one.
    result = QString::fromUtf8(text, static_cast<int>(::strnlen(text, length)));
    return true;
}

int CGlobal::hexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    // Any other character counts as 0, so the result stays within 0..15 and hexDecode has no error
    // case for it.
    return 0;
}

char CGlobal::hexDigit(int value)
{
    // The mask lets hexEncode pass a whole byte for its low half: 0xa7 gives '7', and 0xa7 >> 4
    // gives 'a'.
    return "0123456789abcdef"[value & 0x0f];
}

char* CGlobal::hexEncode(const unsigned char* bytes, quint64& length)
{
    // The second test keeps 2 * length from overflowing, which would reserve too small a block.
    if ((!bytes && length > 0) || length > (~quint64(0)) / 2)
        return nullptr;
    char* text = reinterpret_cast<char*>(allocate(2 * length));
    if (!text)
        return nullptr;
    for (quint64 i = 0; i < length; ++i) {
        text[2 * i] = hexDigit(bytes[i] >> 4);
        text[2 * i + 1] = hexDigit(bytes[i]);
    }
    // length now counts digits. The caller frees the text, which has no terminator.
    length *= 2;
    return text;
}

unsigned char* CGlobal::hexDecode(const char* text, quint64& length)
{
    // An odd last digit is dropped: "abc" gives the single byte 0xab.
    const quint64 count = length / 2;
    if (!text && count > 0)
        return nullptr;
    unsigned char* bytes = allocate(count);
    if (!bytes)
        return nullptr;
    for (quint64 i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(hexDigitValue(text[2 * i]) << 4 | hexDigitValue(text[2 * i + 1]));
    // Set only on success; after a null return length still holds the number of digits.
    length = count;
    return bytes;
}
