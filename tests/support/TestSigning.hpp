#pragma once

// Signing keys made at test time, so no private key is ever committed.

#include "base/Bytes.hpp"

#include <memory>
#include <string_view>

namespace murla::test {

class Ed25519TestKey {
public:
    Ed25519TestKey(); // a fresh random key pair
    ~Ed25519TestKey();
    Ed25519TestKey(const Ed25519TestKey&) = delete;
    Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

    Bytes rawPublicKey() const;                 // 32 bytes
    Bytes sign(std::string_view message) const; // 64 bytes

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace murla::test
