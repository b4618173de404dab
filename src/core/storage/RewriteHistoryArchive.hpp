#pragma once

// The rewrite history of a period as a shareable ZIP: a JSON envelope (schema version, export
// time, period, entry count, entries) stored uncompressed as the one member "history.json" of a
// minimal archive that we write ourselves, byte for byte.

#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "core/storage/RewriteHistoryStore.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct RewriteHistoryArchiveEnvelope {
    std::int64_t schemaVersion = 1;
    Timestamp exportedAt{};
    RewriteHistoryPeriod period = RewriteHistoryPeriod::all;
    std::int64_t entryCount = 0;
    std::vector<RewriteHistoryEntry> entries{};

    bool operator==(const RewriteHistoryArchiveEnvelope&) const = default;
};

OrderedJson toJson(const RewriteHistoryArchiveEnvelope& envelope);
void fromJson(const JsonReader& reader, RewriteHistoryArchiveEnvelope& envelope);

namespace RewriteHistoryZIP {
// One stored member, no extra fields, comments, data descriptor or ZIP64: 98 + 2n + L bytes.
// Throws RewriteHistoryError(archiveFailed) when the name or contents do not fit the format.
Bytes archive(std::string_view fileName, std::string_view contents, Timestamp date);
// CRC-32/ISO-HDLC, as ZIP uses it.
std::uint32_t crc32(std::string_view bytes);
// MS-DOS date (high 16 bits) and time (low 16 bits) in local time; years held to 1980...2107.
std::uint32_t dosDateTime(Timestamp date);
} // namespace RewriteHistoryZIP

namespace RewriteHistoryArchiveBuilder {
// Throws RewriteHistoryError(archiveFailed).
Bytes makeArchive(const std::vector<RewriteHistoryEntry>& entries, RewriteHistoryPeriod period,
                  Timestamp exportedAt);
// "Murla-History-YYYY-MM-DD.zip" for the local date of `date`.
std::string fileName(Timestamp date);
} // namespace RewriteHistoryArchiveBuilder

// The export written for the save dialog: a 0600 file created exclusively in a fresh private
// folder (never the shared temporary folder). Folder and file go when the object goes, whether or
// not the user saved a copy.
class RewriteHistoryExportFile {
public:
    RewriteHistoryExportFile(const AppPaths& paths, std::string_view fileName,
                             const Bytes& archive);
    const std::filesystem::path& path() const { return path_; }

private:
    std::unique_ptr<PrivateTempDir> folder_;
    std::filesystem::path path_;
};

} // namespace murla
