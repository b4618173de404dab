#include "support/TestSigning.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace murla::test {

struct Ed25519TestKey::Impl {
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_PKEY, Free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};
};

Ed25519TestKey::Ed25519TestKey() : impl_(std::make_unique<Impl>()) {
    if (!impl_->key) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
}

Ed25519TestKey::~Ed25519TestKey() = default;

Bytes Ed25519TestKey::rawPublicKey() const {
    Bytes raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(impl_->key.get(), raw.data(), &length) != 1 || length != 32) {
        throw std::runtime_error("Ed25519 public key export failed");
    }
    return raw;
}

Bytes Ed25519TestKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, Impl::Free> ctx(EVP_MD_CTX_new());
    Bytes signature(64);
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != 64) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

} // namespace murla::test
