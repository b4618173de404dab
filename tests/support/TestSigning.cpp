/*
 * Makes throwaway Ed25519 and P-256 key pairs through OpenSSL's EVP interface and signs messages
 * with them. Each key object owns one EVP_PKEY, generated as its Impl is built, and the
 * constructor throws if that failed, so the other methods can rely on a key. Signing uses a new
 * digest context per call and leaves the key unchanged. Failed generation, export, signing or DER
 * parsing surfaces as std::runtime_error.
 */
#include "support/TestSigning.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace murla::test {

namespace {

// The overload is picked by pointer type, so one deleter serves all three OpenSSL handles.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};

const unsigned char* bytePointer(std::string_view message) {
    return reinterpret_cast<const unsigned char*>(message.data());
}

} // namespace

// Key generation returns null on failure; the outer constructor checks for that.
struct Ed25519TestKey::Impl {
    std::unique_ptr<EVP_PKEY, Free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};
};

Ed25519TestKey::Ed25519TestKey() : impl_(std::make_unique<Impl>()) {
    if (!impl_->key) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
}

// Defined here because unique_ptr can only delete Impl where the type is complete.
Ed25519TestKey::~Ed25519TestKey() = default;

Bytes Ed25519TestKey::rawPublicKey() const {
    Bytes raw(32);
    // Capacity on the way in, bytes written on the way out.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(impl_->key.get(), raw.data(), &length) != 1 || length != 32) {
        throw std::runtime_error("Ed25519 public key export failed");
    }
    return raw;
}

Bytes Ed25519TestKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    Bytes signature(64);
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing and takes the whole
    // message in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, bytePointer(message),
                       message.size()) != 1 ||
        length != 64) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

struct P256TestKey::Impl {
    std::unique_ptr<EVP_PKEY, Free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
};

P256TestKey::P256TestKey() : impl_(std::make_unique<Impl>()) {
    if (!impl_->key) {
        throw std::runtime_error("P-256 key generation failed");
    }
}

P256TestKey::~P256TestKey() = default;

Bytes P256TestKey::uncompressedPoint() const {
    Bytes point(65);
    std::size_t length = 0;
    // The 0x04 check insists on the uncompressed form, which rawPublicKey relies on when it drops
    // that first byte: 65 - 1 = 64.
    if (EVP_PKEY_get_octet_string_param(impl_->key.get(), "pub", point.data(), point.size(),
                                        &length) != 1 ||
        length != 65 || point[0] != 0x04) {
        throw std::runtime_error("unexpected P-256 public key encoding");
    }
    return point;
}

Bytes P256TestKey::rawPublicKey() const {
    const Bytes point = uncompressedPoint();
    return Bytes(point.begin() + 1, point.end());
}

Bytes P256TestKey::signDer(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With a null buffer this call only reports the largest size a signature may need.
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, bytePointer(message), message.size()) != 1) {
        throw std::runtime_error("P-256 signing failed");
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, bytePointer(message),
                       message.size()) != 1) {
        throw std::runtime_error("P-256 signing failed");
    }
    // A DER signature varies in length, so the buffer is cut to what was written, for example from
    // 72 bytes to 70.
    signature.resize(length);
    return signature;
}

Bytes P256TestKey::rawSignatureFromDer(const Bytes& der) {
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, Free> sig(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig) {
        throw std::runtime_error("not a DER ECDSA signature");
    }
    Bytes raw(64);
    // DER integers vary in width; padding puts zeros in front, so a 31-byte r still fills bytes 0
    // to 31 and s starts at byte 32. Both numbers are borrowed from sig.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
    return raw;
}

} // namespace murla::test
