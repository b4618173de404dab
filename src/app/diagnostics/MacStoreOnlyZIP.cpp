/*
 * Builds the whole archive in memory in one forward pass. Each member's local header, name and
 * data are appended, while its checksum, size and starting offset are kept in a CentralEntry. A
 * second loop replays those entries as the central directory, and the end record then points back
 * to it. Each length or offset is range-checked before it is narrowed, so oversized input throws
 * and the partial buffer is dropped.
 */
#include "app/diagnostics/MacStoreOnlyZIP.hpp"

#include "base/Json.hpp"
#include "core/storage/RewriteHistoryArchive.hpp"

#include <limits>

namespace murla::MacStoreOnlyZIP {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Lowest byte first, as ZIP requires: 0x04034B50 goes out as 50 4B 03 04.
void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// 65535 passes and 65536 throws, so the cast below cannot cut a value short.
std::uint16_t fit16(std::size_t value, const char* what) {
    if (value > std::numeric_limits<std::uint16_t>::max()) {
        throw EncodingError(std::string("diagnostics archive: too large for ZIP: ") + what);
    }
    return static_cast<std::uint16_t>(value);
}

std::uint32_t fit32(std::size_t value, const char* what) {
    // 0xFFFFFFFF itself would announce ZIP64 to readers.
    if (value >= std::numeric_limits<std::uint32_t>::max()) {
        throw EncodingError(std::string("diagnostics archive: too large for ZIP: ") + what);
    }
    return static_cast<std::uint32_t>(value);
}

// Time, date and the three fields that follow them are the same in both headers.
void putStoredFields(Bytes& out, const CentralEntry& entry) {
    put16(out, 0); // general purpose flags
    put16(out, 0); // stored
    put16(out, 0); // modification time
    put16(out, 0); // modification date
    // With no data descriptor after the data, readers rely on these values, so the checksum and
    // size must be known before the header is written.
    put32(out, entry.crc32);
    put32(out, entry.size); // compressed
    put32(out, entry.size); // uncompressed
    put16(out, fit16(entry.name.size(), "member name"));
}

} // namespace

std::uint32_t crc32(const Bytes& data) {
    return RewriteHistoryZIP::crc32(asStringView(data));
}

Bytes archive(const std::vector<Member>& members) {
    const std::uint16_t count = fit16(members.size(), "member count");
    Bytes out;
    std::vector<CentralEntry> entries;
    entries.reserve(members.size());
    for (const auto& member : members) {
        // The offset is taken before this member's header is appended. The first member gets 0; if
        // it has a one-byte name and three bytes of data, the second gets 30 + 1 + 3 = 34.
        CentralEntry entry{
            .name = member.name,
            .crc32 = crc32(member.data),
            .size = fit32(member.data.size(), "member"),
            .localOffset = fit32(out.size(), "archive"),
        };
        put32(out, kLocalHeaderSignature);
        put16(out, kVersion);
        putStoredFields(out, entry);
        put16(out, 0); // extra field length
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), member.data.begin(), member.data.end());
        entries.push_back(std::move(entry));
    }

    const std::uint32_t directoryOffset = fit32(out.size(), "archive");
    for (const auto& entry : entries) {
        put32(out, kCentralHeaderSignature);
        put16(out, kVersion); // made by
        put16(out, kVersion); // needed to extract
        putStoredFields(out, entry);
        put16(out, 0); // extra field length
        put16(out, 0); // comment length
        put16(out, 0); // disk number start
        put16(out, 0); // internal attributes
        put32(out, 0); // external attributes
        put32(out, entry.localOffset);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
    }
    // Measured before the end record is appended, because the directory size must not include it.
    const std::uint32_t directorySize = fit32(out.size() - directoryOffset, "central directory");

    put32(out, kEndOfCentralDirectorySignature);
    put16(out, 0); // this disk
    put16(out, 0); // disk of the central directory
    // Entries on this disk, then entries in total: equal, as there is only one disk.
    put16(out, count);
    put16(out, count);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0); // comment length
    // Called only for its throw: the directory and end record have grown the archive since the
    // last offset check.
    fit32(out.size(), "archive");
    return out;
}

} // namespace murla::MacStoreOnlyZIP
