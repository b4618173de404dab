/*
 * Turns a list of history entries into the bytes of a one-member ZIP and puts them in a private
 * temporary file. The builder wraps the entries in an envelope, encodes it as JSON and passes the
 * text to the ZIP writer, which needs the checksum and the packed timestamp before it can lay down
 * the first header. The file name and the timestamp inside the archive both go through localTime,
 * so they agree on the local date. Encoding, size and file errors surface as archiveFailed.
 */
#include "core/storage/RewriteHistoryArchive.hpp"

#include "base/Json.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

namespace murla {

namespace {

constexpr std::string_view kMemberName = "history.json";

void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

// ZIP numbers are little-endian, so the low half goes first: 0x04034B50 comes out as the bytes 50
// 4B 03 04, which begin with "PK".
void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void putText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::tm localTime(Timestamp date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    if (!localtime_r(&seconds, &parts)) {
        // What a missing component counts as: 1980-01-01 00:00:00.
        parts = std::tm{};
        parts.tm_year = 80;
        parts.tm_mday = 1;
    }
    return parts;
}

} // namespace

OrderedJson toJson(const RewriteHistoryArchiveEnvelope& envelope) {
    OrderedJson json = OrderedJson::object();
    json["schema_version"] = envelope.schemaVersion;
    json["exported_at"] = jsonIso8601(envelope.exportedAt);
    json["period"] = jsonEnum(envelope.period);
    json["entry_count"] = envelope.entryCount;
    OrderedJson entries = OrderedJson::array();
    for (const auto& entry : envelope.entries) {
        entries.push_back(toJson(entry));
    }
    json["entries"] = std::move(entries);
    return json;
}

void fromJson(const JsonReader& reader, RewriteHistoryArchiveEnvelope& envelope) {
    envelope.schemaVersion = reader.requireInt64("schema_version");
    envelope.exportedAt = reader.requireIso8601("exported_at");
    envelope.period = reader.requireEnum<RewriteHistoryPeriod>("period");
    envelope.entryCount = reader.requireInt64("entry_count");
    envelope.entries = reader.requireArray<RewriteHistoryEntry>("entries");
}

std::uint32_t RewriteHistoryZIP::crc32(std::string_view bytes) {
    // Built on the first call and shared afterwards. Each entry is the effect of one byte value
    // after eight shift steps, so the loop below handles a whole byte with one lookup.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            }
            entries[i] = value;
        }
        return entries;
    }();
    // Starting from all ones makes leading zero bytes count, and the final XOR inverts the result:
    // empty input gives 0, and "123456789" gives 0xCBF43926.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t RewriteHistoryZIP::dosDateTime(Timestamp date) {
    const std::tm parts = localTime(date);
    // The year has seven bits, counted from 1980, so 2107 gives the largest value, 127. Only the
    // year is clamped; month and day stay as they are.
    const int year = std::clamp(parts.tm_year + 1900, 1980, 2107) - 1980;
    // Hours, minutes and seconds take 5, 6 and 5 bits, with seconds counted in pairs: 13:45:31
    // gives 26624 + 1440 + 15 = 28079. A leap second is held to 59 first.
    const auto time = static_cast<std::uint32_t>(parts.tm_hour * 2048 + parts.tm_min * 32 +
                                                 std::min(parts.tm_sec, 59) / 2);
    const auto day =
        static_cast<std::uint32_t>(year * 512 + (parts.tm_mon + 1) * 32 + parts.tm_mday);
    return (day << 16) | time;
}

Bytes RewriteHistoryZIP::archive(std::string_view fileName, std::string_view contents,
                                 Timestamp date) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t length = contents.size();
    // The name length must fit a 16-bit field, and sizes and the directory offset 32-bit ones. The
    // sum is both headers (30 and 46 bytes), the name twice and the contents, worked out in 64
    // bits before anything is narrowed.
    if (fileName.size() >= 0xffff ||
        30 + fileName.size() + length + 46 + fileName.size() >= kLimit) {
        throw RewriteHistoryError(RewriteHistoryError::Case::archiveFailed);
    }
    const auto n = static_cast<std::uint32_t>(fileName.size());
    const auto size = static_cast<std::uint32_t>(length);
    const std::uint32_t crc = crc32(contents);
    const std::uint32_t stamp = dosDateTime(date);

    Bytes out;
    // The fixed parts are 30 + 46 + 22 bytes. With the 12-byte name "history.json" and 100 bytes
    // of contents the archive takes 98 + 24 + 100 = 222 bytes.
    out.reserve(98 + 2 * n + size);
    // From "version needed" to "extra field length", the local and the central header agree.
    const auto putEntryFields = [&] {
        put16(out, 20); // version needed: stored entries
        put16(out, 0);  // flags
        put16(out, 0);  // method: stored
        put16(out, stamp & 0xffff);
        put16(out, stamp >> 16);
        put32(out, crc);
        put32(out, size); // compressed
        put32(out, size); // uncompressed
        put16(out, n);
        put16(out, 0); // extra field length
    };
    put32(out, 0x04034B50);
    putEntryFields();
    putText(out, fileName);
    putText(out, contents);

    // Must be read after the contents and before the central header, because the end record points
    // readers here; in the 222-byte example it is 142.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x02014B50);
    put16(out, 20); // version made by
    putEntryFields();
    put16(out, 0); // comment length
    put16(out, 0); // disk number
    put16(out, 0); // internal attributes
    put32(out, 0); // external attributes
    // Zero because the only local header is the first thing in the archive; anything written
    // before it would have to be counted here.
    put32(out, 0); // offset of the local header
    putText(out, fileName);

    // End record: two disk numbers, the entry count for this disk and in total, the directory's
    // size (46 + n) and offset, and an empty comment.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, 46 + n);
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// The period is only recorded in the envelope; entries are written as given, so the caller has to
// filter them first.
Bytes RewriteHistoryArchiveBuilder::makeArchive(const std::vector<RewriteHistoryEntry>& entries,
                                                RewriteHistoryPeriod period, Timestamp exportedAt) {
    RewriteHistoryArchiveEnvelope envelope;
    envelope.exportedAt = exportedAt;
    envelope.period = period;
    envelope.entryCount = static_cast<std::int64_t>(entries.size());
    envelope.entries = entries;
    std::string contents;
    try {
        contents = encodeJson(toJson(envelope), {.sortKeys = true, .pretty = true});
    } catch (const std::exception&) {
        throw RewriteHistoryError(RewriteHistoryError::Case::archiveFailed);
    }
    return RewriteHistoryZIP::archive(kMemberName, contents, exportedAt);
}

std::string RewriteHistoryArchiveBuilder::fileName(Timestamp date) {
    const std::tm parts = localTime(date);
    char name[64];
    std::snprintf(name, sizeof name, "Murla-History-%04d-%02d-%02d.zip", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday);
    return name;
}

RewriteHistoryExportFile::RewriteHistoryExportFile(const AppPaths& paths, std::string_view fileName,
                                                   const Bytes& archive) {
    try {
        // The folder is held by a member before the file is made, so if createFile throws, the
        // folder is still cleaned up as the constructor unwinds.
        folder_ = std::make_unique<PrivateTempDir>(paths.runtimeDir, paths.tempDir);
        path_ = folder_->createFile(fileName, toString(archive));
    } catch (const std::exception&) {
        throw RewriteHistoryError(RewriteHistoryError::Case::archiveFailed);
    }
}

} // namespace murla
