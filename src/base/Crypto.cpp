#include "base/Crypto.hpp"

#include <openssl/rand.h>

#include <climits>

namespace murla::crypto {

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw CryptoError("the secure random source failed");
    }
    return out;
}

} // namespace murla::crypto
