/*
 * Wraps OpenSSL's EVP calls for hashing, AES-256-GCM boxes and signature checks, and adds random
 * bytes and a hand-written Base64 codec. OpenSSL objects are held by owning types, so an early
 * return or a throw frees them. Hashing and encryption report failure by exception, while
 * signature checks and Base64 decoding answer false or nullopt for bad input. Sealing draws its
 * nonce from the same random source offered to callers, and opening undoes exactly the layout that
 * sealing writes.
 */
#include "base/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

namespace murla::crypto {

namespace {

// Each deleter calls the free function that belongs to its OpenSSL type; mixing them up would
// corrupt the heap. unique_ptr skips the deleter for a null pointer, so a failed allocation needs
// only a null check.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter>;
using Params = std::unique_ptr<OSSL_PARAM, ParamDeleter>;

// OpenSSL's one-shot and update calls take int lengths; larger inputs are fed in slices where
// the call allows it and refused where it does not.
constexpr std::size_t kMaxChunk = static_cast<std::size_t>(INT_MAX);

// Guards the narrowing to int: without it a size above INT_MAX could turn negative or be cut
// short, and only part of the data would be processed.
int checkedLength(std::size_t size) {
    if (size > kMaxChunk) {
        throw CryptoError("input too large");
    }
    return static_cast<int>(size);
}

const unsigned char* bytePointer(const void* data) {
    return static_cast<const unsigned char*>(data);
}

} // namespace

// ---- SHA-256 ---------------------------------------------------------------------------------

struct Sha256::Impl {
    MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(new Impl) {
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the raw pointer has to be
        // freed here first.
        delete impl_;
        throw CryptoError("SHA-256 is unavailable");
    }
}

Sha256::~Sha256() {
    delete impl_;
}

void Sha256::update(const void* data, std::size_t size) {
    // An empty view or vector may carry a null data pointer; skipping zero sizes keeps it away
    // from OpenSSL and leaves the digest unchanged.
    if (size > 0 && EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) {
        throw CryptoError("SHA-256 update failed");
    }
}

Bytes Sha256::finish() {
    // The buffer starts at the largest size of any EVP digest and is cut to the length actually
    // written, 32 bytes for SHA-256. Finishing ends the computation: the context is not
    // initialised again, so an object serves for one digest.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &length) != 1) {
        throw CryptoError("SHA-256 finish failed");
    }
    out.resize(length);
    return out;
}

std::string Sha256::finishHex() {
    return hexEncode(finish());
}

Bytes sha256(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finish();
}

Bytes sha256(const Bytes& data) {
    Sha256 hasher;
    hasher.update(data.data(), data.size());
    return hasher.finish();
}

std::string sha256Hex(std::string_view data) {
    return hexEncode(sha256(data));
}
std::string sha256Hex(const Bytes& data) {
    return hexEncode(sha256(data));
}

// Reads through one 64 KiB buffer, so memory use does not grow with the file.
std::string sha256HexOfFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    // Closes the descriptor on every way out, including an exception from the hasher or from a
    // failed read.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    Sha256 hasher;
    std::array<unsigned char, 1 << 16> buffer{};
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal arrived before any data was read; nothing was consumed, so the same read is
            // simply repeated.
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        if (got == 0) {
            break;
        }
        // A read may return less than a full buffer before the end of the file, so only the bytes
        // received are hashed; the rest of the buffer is stale.
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return hasher.finishHex();
}

// ---- AES-256-GCM ------------------------------------------------------------------------------

namespace {

// OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter vector would be
// read past its end. Sealing and opening both call this before anything else.
void checkKey(const Bytes& key) {
    if (key.size() != kAesGcmKeySize) {
        throw CryptoError("AES-256-GCM needs a 32-byte key");
    }
}

// Setup runs in three steps whose order matters: choose the cipher and direction, set the nonce
// length, then load key and nonce. `nonce` must point at kAesGcmNonceSize readable bytes, since no
// length travels with it.
CipherCtx newCipher(bool encrypt, const Bytes& key, const unsigned char* nonce) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        throw CryptoError("AES-256-GCM is unavailable");
    }
    const int direction = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, direction) != 1) {
        throw CryptoError("AES-256-GCM setup failed");
    }
    return ctx;
}

} // namespace

Bytes aesGcmSeal(const Bytes& key, const Bytes& plaintext, const Bytes& associatedData) {
    checkKey(key);
    // GCM loses its protection when a nonce repeats under the same key, so every call draws a new
    // one. Sealing the same plaintext twice therefore gives different boxes.
    const Bytes nonce = randomBytes(kAesGcmNonceSize);
    CipherCtx ctx = newCipher(true, key, nonce.data());

    // Sized for the whole box at once, so ciphertext and tag are written in place. A 5-byte
    // plaintext gives 12 + 5 + 16 = 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17
    // to 32.
    Bytes out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    int length = 0;
    // A null output pointer marks these bytes as associated data: covered by the tag but not
    // encrypted. They must go in before the plaintext, and they are not stored in the box, so the
    // opener has to supply the same bytes.
    if (!associatedData.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                          checkedLength(associatedData.size())) != 1) {
        throw CryptoError("AES-256-GCM encryption failed");
    }
    unsigned char* cipherText = out.data() + kAesGcmNonceSize;
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), cipherText, &length, plaintext.data(),
                                                checkedLength(plaintext.size())) != 1) {
        throw CryptoError("AES-256-GCM encryption failed");
    }
    // GCM is a stream mode: the final call emits nothing, but it must still run.
    int finalLength = 0;
    // The tag exists only once the final call has run, so the order inside this condition matters.
    if (EVP_EncryptFinal_ex(ctx.get(), cipherText + plaintext.size(), &finalLength) != 1 ||
        finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                            cipherText + plaintext.size()) != 1) {
        throw CryptoError("AES-256-GCM encryption failed");
    }
    return out;
}

Bytes aesGcmOpen(const Bytes& key, const Bytes& combined, const Bytes& associatedData) {
    checkKey(key);
    // The shortest valid box is 28 bytes, a nonce and a tag around an empty plaintext. This check
    // also keeps the subtraction below from wrapping around.
    if (combined.size() < kAesGcmNonceSize + kAesGcmTagSize) {
        throw AuthenticationFailure();
    }
    const std::size_t cipherSize = combined.size() - kAesGcmNonceSize - kAesGcmTagSize;
    const unsigned char* cipherText = combined.data() + kAesGcmNonceSize;
    // Copied out because the control call that sets the tag takes a non-const pointer, and
    // `combined` is const.
    Bytes tag(cipherText + cipherSize, cipherText + cipherSize + kAesGcmTagSize);
    CipherCtx ctx = newCipher(false, key, combined.data());

    Bytes plain(cipherSize);
    int length = 0;
    if (!associatedData.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                          checkedLength(associatedData.size())) != 1) {
        throw AuthenticationFailure();
    }
    // The bytes decrypted here are not yet authenticated; they must not leave this function until
    // the final call has accepted the tag.
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipherText,
                                            checkedLength(cipherSize)) != 1) {
        throw AuthenticationFailure();
    }
    int finalLength = 0;
    // The expected tag has to be set before the final call, which is where it is compared with the
    // computed one.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipherSize, &finalLength) != 1) {
        // Do not leave unauthenticated plaintext lying around in memory we hand back to the heap.
        std::fill(plain.begin(), plain.end(), 0);
        throw AuthenticationFailure();
    }
    return plain;
}

// ---- Signatures -------------------------------------------------------------------------------

bool verifyEd25519(const Bytes& publicKey, std::string_view message, const Bytes& signature) {
    // A malformed key or signature gives the same false as a signature that does not match, so
    // callers cannot tell them apart.
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) {
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; for the same reason the message is
    // passed whole to the one-shot verify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Compared with 1 explicitly because OpenSSL can report errors as negative values, which would
    // count as true if converted to bool.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            bytePointer(message.data()), message.size()) == 1;
}

namespace {

// Builds a P-256 public key from raw X‖Y. Points off the curve are refused by OpenSSL here.
Pkey p256KeyFromRaw(const Bytes& rawXY) {
    Bytes point;
    point.reserve(65);
    // 0x04 marks an uncompressed point, the form OpenSSL expects in front of X and Y: 1 + 64 = 65
    // bytes.
    point.push_back(0x04);
    point.insert(point.end(), rawXY.begin(), rawXY.end());

    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                        SN_X9_62_prime256v1, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return nullptr;
    }
    // The builder refers to the pushed data until this call assembles the parameter array, so
    // `point` must stay alive and unchanged up to here.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    // Takes ownership straight away, so a failed check below still frees the key.
    Pkey key(raw);
    // fromdata does not always check that the point lies on the curve.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return nullptr;
    }
    return key;
}

} // namespace

bool verifyP256(const Bytes& publicKey, std::string_view message, const Bytes& derSignature) {
    // A DER signature always opens with a SEQUENCE tag; this keeps a raw 64-byte r‖s from ever
    // reaching the parser.
    if (publicKey.size() != 64 || derSignature.empty() || derSignature.front() != 0x30) {
        return false;
    }
    Pkey key = p256KeyFromRaw(publicKey);
    if (!key) {
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    // SHA-256 is applied by the verify call itself, so callers pass the message and not its
    // digest.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(),
                            bytePointer(message.data()), message.size()) == 1;
}

// ---- Random -----------------------------------------------------------------------------------

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // A failure throws instead of returning the buffer, which would otherwise pass for random
    // bytes while still holding zeros. A count of zero returns an empty vector without touching
    // the generator.
    if (count > 0 && RAND_bytes(out.data(), checkedLength(count)) != 1) {
        throw CryptoError("the secure random source failed");
    }
    return out;
}

// ---- Base64 -----------------------------------------------------------------------------------

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time: 'A' maps to 0, '/' to 63, and every other byte, '='
// included, to -1. The loop stops at 64 so that the string's terminating null does not become a
// valid character.
constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (int& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> kBase64Decode = makeDecodeTable();

} // namespace

std::string base64Encode(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3f]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3f]);
        out.push_back(kBase64Alphabet[(group >> 6) & 0x3f]);
        out.push_back(kBase64Alphabet[group & 0x3f]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes are left; the missing low bits stay zero. A lone 0x4d makes the group
    // 0x4d0000, whose top two six-bit values are 19 and 16, giving "TQ==".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3f]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3f]);
        out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // Empty text passes this test and decodes to an empty vector, which is distinct from nullopt.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        int padding = 0;
        if (lastGroup) {
            // Padding is recognised only at the end of the last group. In any other place '=' is
            // looked up like an ordinary character and refused.
            padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < 4 - static_cast<std::size_t>(padding)) {
                value = kBase64Decode[static_cast<unsigned char>(text[i + j])];
                if (value < 0) {
                    return std::nullopt; // '=' in the middle lands here too
                }
            }
            // Padded positions add six zero bits, so the group always fills 24 bits and the byte
            // shifts below are the same with or without padding.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two padding characters leave one byte, one leaves two, none leaves three. "TQ==" gives
        // 0x4d0000 and yields just 0x4d, while "TR==" gives 0x4d1000 and is refused below for its
        // stray bit.
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
        // Bits below the last encoded byte must be zero, so every byte string has one encoding.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace murla::crypto
