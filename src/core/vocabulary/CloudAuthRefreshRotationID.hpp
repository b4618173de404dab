#pragma once

// The rotation id of a refresh token: a stable, one-way name for the token that processes can
// write to shared files and send to the server without writing the token itself. It has the shape
// of a version 5 UUID with the RFC 4122 variant, but it is the first 16 bytes of the SHA-256 of
// the token's UTF-8 bytes, without namespace or salt, in lower case.

#include <string>
#include <string_view>

namespace murla {

struct CloudAuthRefreshRotationID {
    // The same token gives the same 36-character id in every process and run; never fails.
    static std::string stableID(std::string_view refreshToken);
};

} // namespace murla
