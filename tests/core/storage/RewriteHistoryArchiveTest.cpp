/*
 * Checks the history export from raw ZIP bytes up to the file on disk. The low-level tests read
 * header fields at fixed offsets and unpack DOS timestamps, and the later ones open whole archives
 * with libzip and the unzip tool and decode the JSON inside. ZIP times and file names follow the
 * local zone, so those tests set TZ through a scoped guard and build their inputs in UTC. TZ
 * belongs to the whole process, so such guards must nest and must not overlap across threads.
 */
#include "core/storage/RewriteHistoryArchive.hpp"
#include "base/Json.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace murla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the test body in a fixed local time zone.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone) {
        // The old value is copied before setenv, which may invalidate the pointer returned by
        // getenv. tzset then makes the C library pick up the new zone.
        if (const char* previous = std::getenv("TZ")) {
            previous_ = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        // An unset TZ has to be removed again, because an empty value would not mean the system
        // default zone.
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// timegm reads the fields as UTC whatever TZ is, where mktime would apply the local zone. Years
// count from 1900 and months from 0, so March 2024 is stored as 124 and 2.
Timestamp utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = static_cast<int>(month) - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Reads little-endian, so bytes 50 4B 03 04 give 0x04034B50. The top byte is widened before the
// shift because a value of 0x80 or more would overflow int. Bounds are not checked; callers assert
// the size first.
std::uint32_t read32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
std::uint32_t read16(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

TEST(RewriteHistoryZIPTest, Crc32) {
    // This is the standard check value of the CRC-32 used by ZIP.
    EXPECT_EQ(RewriteHistoryZIP::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(RewriteHistoryZIP::crc32(""), 0u);
}

TEST(RewriteHistoryZIPTest, TheEmptyArchiveIsExactly122Bytes) {
    LocalTimeZone zone("UTC");
    const Bytes zip = RewriteHistoryZIP::archive("history.json", "", utc(2024, 3, 5, 10, 0, 0));
    // The name takes 12 bytes and appears twice: a 30 + 12 byte local header, a 46 + 12 byte
    // central entry and a 22 byte end record make 122. The central entry therefore starts at 42
    // and the end record at 100.
    ASSERT_EQ(zip.size(), 122u);
    EXPECT_EQ(read32(zip, 0), 0x04034B50u);
    EXPECT_EQ(read16(zip, 8), 0u);  // stored
    EXPECT_EQ(read32(zip, 14), 0u); // CRC of nothing
    EXPECT_EQ(read32(zip, 42), 0x02014B50u);
    EXPECT_EQ(read32(zip, 100), 0x06054B50u);
    EXPECT_EQ(read32(zip, 112), 58u); // central directory size 46 + n
    EXPECT_EQ(read32(zip, 116), 42u); // and its offset 30 + n + L

    // Stored contents are added byte for byte, so "abc" costs exactly three more.
    const Bytes withContents = RewriteHistoryZIP::archive("history.json", "abc", Timestamp{});
    EXPECT_EQ(withContents.size(), 125u);
}

TEST(RewriteHistoryZIPTest, DosTimeIsLocalTimeWithEvenSecondsAndClampedYears) {
    struct Case {
        const char* zone;
        Timestamp date;
        int year, month, day, hour, minute, second;
    };
    // Seconds are kept in steps of two, so 59 becomes 58. Tokyo and New York cross midnight in
    // opposite directions. The year field has 7 bits counted from 1980 and so ends at 2107;
    // outside that range only the year is clamped, while month, day and time stay.
    const std::vector<Case> cases = {
        {"UTC", utc(2024, 3, 5, 23, 59, 59), 2024, 3, 5, 23, 59, 58},
        {"Asia/Tokyo", utc(2024, 3, 5, 15, 30, 0), 2024, 3, 6, 0, 30, 0},
        {"America/New_York", utc(2024, 3, 6, 3, 0, 1), 2024, 3, 5, 22, 0, 0},
        {"UTC", utc(1979, 7, 14, 12, 0, 0), 1980, 7, 14, 12, 0, 0},
        {"UTC", utc(2110, 2, 3, 1, 2, 4), 2107, 2, 3, 1, 2, 4},
    };
    for (const Case& c : cases) {
        LocalTimeZone zone(c.zone);
        const std::uint32_t value = RewriteHistoryZIP::dosDateTime(c.date);
        // The high half packs year, month and day in 7, 4 and 5 bits; the low half packs hour,
        // minute and half seconds in 5, 6 and 5.
        const std::uint32_t date = value >> 16;
        const std::uint32_t time = value & 0xffff;
        EXPECT_EQ(static_cast<int>(date >> 9) + 1980, c.year) << c.zone;
        EXPECT_EQ(static_cast<int>((date >> 5) & 15), c.month) << c.zone;
        EXPECT_EQ(static_cast<int>(date & 31), c.day) << c.zone;
        EXPECT_EQ(static_cast<int>(time >> 11), c.hour) << c.zone;
        EXPECT_EQ(static_cast<int>((time >> 5) & 63), c.minute) << c.zone;
        EXPECT_EQ(static_cast<int>(time & 31) * 2, c.second) << c.zone;
    }
}

TEST(RewriteHistoryArchiveTest, FileNameFollowsTheLocalDate) {
    {
        LocalTimeZone zone("UTC");
        EXPECT_EQ(RewriteHistoryArchiveBuilder::fileName(utc(2024, 3, 5, 12, 0, 0)),
                  "Murla-History-2024-03-05.zip");
    }
    LocalTimeZone zone("Asia/Tokyo");
    // 20:00 UTC is already 05:00 on the next day in Tokyo.
    EXPECT_EQ(RewriteHistoryArchiveBuilder::fileName(utc(2024, 3, 5, 20, 0, 0)),
              "Murla-History-2024-03-06.zip");
}

// Ids are random, so two samples differ even with equal text. The slash and the accented letter
// put JSON escaping and UTF-8 through the round trip.
RewriteHistoryEntry sampleEntry(Timestamp createdAt) {
    RewriteHistoryEntry entry;
    entry.id = Uuid::random();
    entry.createdAt = createdAt;
    entry.platform = std::string(kRewriteHistoryPlatform);
    entry.processingMode = "cloud";
    entry.action = "translate";
    entry.inputText = Text("Bonjour / à tous");
    entry.outputText = Text("Hello / everyone");
    entry.model = Text("m");
    return entry;
}

TEST(RewriteHistoryArchiveTest, ArchivesReadBackWithLibzipAndUnzip) {
    LocalTimeZone zone("Europe/Berlin");
    test::TempDir dir;
    const Timestamp exportedAt = utc(2024, 6, 1, 21, 59, 59);
    for (const auto& entries :
         {std::vector<RewriteHistoryEntry>{},
          std::vector{sampleEntry(exportedAt - 1h), sampleEntry(exportedAt - 2h)}}) {
        const Bytes zip = RewriteHistoryArchiveBuilder::makeArchive(
            entries, RewriteHistoryPeriod::last7Days, exportedAt);

        zip_error_t error;
        zip_error_init(&error);
        // The 0 leaves ownership of the bytes with the vector, which must outlive the archive.
        // Once opening succeeds, the archive owns the source and zip_close releases it.
        zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
        ASSERT_TRUE(source);
        zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
        ASSERT_TRUE(archive) << zip_error_strerror(&error);
        ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
        EXPECT_STREQ(stat.name, "history.json");
        EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
        // DOS times carry no zone, so libzip reads them as local time; converting back under the
        // same TZ recovers the stored fields.
        std::tm local{};
        localtime_r(&stat.mtime, &local);
        EXPECT_EQ(local.tm_hour, 23); // 21:59:59 UTC is 23:59:59 in Berlin in June
        EXPECT_EQ(local.tm_sec, 58);
        std::string contents(stat.size, '\0');
        zip_file_t* member = zip_fopen_index(archive, 0, 0);
        ASSERT_TRUE(member);
        EXPECT_EQ(zip_fread(member, contents.data(), stat.size),
                  static_cast<zip_int64_t>(stat.size));
        zip_fclose(member);
        zip_close(archive);

        const auto envelope = decodeJson<RewriteHistoryArchiveEnvelope>(contents);
        EXPECT_EQ(envelope.schemaVersion, 1);
        // The JSON keeps the odd second that the ZIP timestamp rounds down.
        EXPECT_EQ(envelope.exportedAt, exportedAt);
        EXPECT_EQ(envelope.period, RewriteHistoryPeriod::last7Days);
        EXPECT_EQ(envelope.entryCount, static_cast<std::int64_t>(entries.size()));
        EXPECT_EQ(envelope.entries, entries);
        // 122 is the fixed overhead for a 12-byte member name without compression.
        EXPECT_EQ(zip.size(), 122 + contents.size());

        const fs::path file = dir / ("export-" + std::to_string(entries.size()) + ".zip");
        test::writeFileForTest(file, toString(zip));
        const std::string command = "unzip -tq '" + file.string() + "' >/dev/null 2>&1";
        // Exit status 0 means unzip found no errors; the test needs that tool on the PATH.
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(RewriteHistoryArchiveTest, ExportFileIsPrivateAndGoesAway) {
    test::TempDir dir;
    const AppPaths paths = AppPaths::underRoot(dir.path());
    fs::path written;
    {
        // The inner scope ends the life of the export object, while the copied path stays usable
        // for the last check.
        const RewriteHistoryExportFile file(paths, "Murla-History-2024-03-05.zip",
                                            toBytes("PK-bytes"));
        written = file.path();
        struct stat info {};
        ASSERT_EQ(::stat(written.c_str(), &info), 0);
        // The mask drops the file type bits, leaving the permissions: owner access only, for the
        // file and for its directory.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(written.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(test::readFileForTest(written), "PK-bytes");
    }
    // Destroying the object removes the enclosing directory too, not just the file.
    EXPECT_FALSE(fs::exists(written.parent_path()));
}

} // namespace
} // namespace murla
