#pragma once

// A minimal ZIP writer for the diagnostics bundle: members stored uncompressed, in the order
// given, with no modification times, extra fields, comments, data descriptors or ZIP64, so the
// same members always give the same bytes.

#include "base/Bytes.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace murla {

namespace MacStoreOnlyZIP {

struct CentralEntry {
    std::string name; // UTF-8
    std::uint32_t crc32 = 0;
    std::uint32_t size = 0;
    std::uint32_t localOffset = 0;

    bool operator==(const CentralEntry&) const = default;
};

struct Member {
    std::string name;
    Bytes data;
};

// Throws EncodingError when a name, member, the archive or the member count does not fit the
// format's 16- and 32-bit fields.
Bytes archive(const std::vector<Member>& members);

// The CRC-32 ZIP uses; 0 for no data.
std::uint32_t crc32(const Bytes& data);

} // namespace MacStoreOnlyZIP

} // namespace murla
