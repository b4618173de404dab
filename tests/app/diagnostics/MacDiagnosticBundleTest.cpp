/*
 * Checks the exported diagnostics archive from its raw bytes up to the events inside it, and the
 * file name suggested for it. The ZIP writer is tested alone first, byte by byte and against known
 * checksums. The fixture then runs a store over in-memory preferences: enabling opens a consent
 * window, capturing adds events and archive turns them into a manifest and a file of JSON lines.
 * Those archives are read back through libzip and, in places, the unzip command, so the writer is
 * not judged by its own code. Times are passed in explicitly, which keeps the expected text fixed.
 */
#include "app/diagnostics/MacDiagnosticExportCopy.hpp"
#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/diagnostics/MacStoreOnlyZIP.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

const Timestamp kBundleStart =
    Timestamp(std::chrono::seconds(1'740'830'400)); // 2025-03-01T12:00:00Z

// Reads the lowest byte first, so 50 4B 03 04 gives 0x04034B50. The top byte is widened to
// unsigned before the shift because a value of 0x80 or more would otherwise reach the sign bit of
// an int. The position is not checked: at + 3 must lie inside the bytes.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
std::uint32_t le16(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

struct Member {
    std::string name;
    std::string data;
    std::uint32_t crc = 0;
    int method = -1;
};

// The archive as libzip reads it, with its consistency checks on.
std::vector<Member> readWithLibzip(const Bytes& zip) {
    std::vector<Member> members;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from zip, which must therefore
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    EXPECT_TRUE(source);
    zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    EXPECT_TRUE(archive) << zip_error_strerror(&error);
    if (!archive) {
        // A successful open hands the source to the archive, and zip_close releases it. After a
        // failed open it still belongs to the caller.
        zip_source_free(source);
        return members;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
        // The data string is created at its full size so that zip_fread can write directly into
        // it.
        Member member{stat.name, std::string(stat.size, '\0'), stat.crc, stat.comp_method};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_TRUE(file);
        // An empty member, such as the event file of an empty window, has nothing to read.
        if (stat.size > 0) {
            EXPECT_EQ(zip_fread(file, member.data.data(), stat.size),
                      static_cast<zip_int64_t>(stat.size));
        }
        zip_fclose(file);
        members.push_back(std::move(member));
    }
    zip_close(archive);
    return members;
}

bool unzipAccepts(const Bytes& zip, const test::TempDir& dir, const std::string& name) {
    const auto file = dir / name;
    test::writeFileForTest(file, toString(zip));
    // The path stands in single quotes, so it must not contain one itself. The -t option makes
    // unzip test the members without extracting them, and a machine without unzip also yields
    // false.
    const std::string command = "unzip -tq '" + file.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(MacStoreOnlyZIPTest, LayoutFollowsTheFormatByteForByte) {
    const std::string manifest = R"({"a":1})";
    // The manifest is 7 bytes long, so the offsets can be followed by hand: the second header
    // starts at 30 + 13 + 7 = 50, the directory at 50 + 30 + 12 + 2 = 94 and the end record at 94
    // + 59 + 58 = 211, for 233 bytes in all.
    const Bytes zip = MacStoreOnlyZIP::archive(
        {{"manifest.json", toBytes(manifest)}, {"events.jsonl", toBytes("x\n")}});

    // First local header at 0.
    EXPECT_EQ(le32(zip, 0), 0x04034B50u);
    EXPECT_EQ(le16(zip, 4), 20u);
    EXPECT_EQ(le16(zip, 6), 0u);
    EXPECT_EQ(le16(zip, 8), 0u);
    EXPECT_EQ(le32(zip, 10), 0u); // time and date
    EXPECT_EQ(le32(zip, 14), MacStoreOnlyZIP::crc32(toBytes(manifest)));
    // Compressed and plain size are equal because members are stored uncompressed.
    EXPECT_EQ(le32(zip, 18), manifest.size());
    EXPECT_EQ(le32(zip, 22), manifest.size());
    EXPECT_EQ(le16(zip, 26), 13u);
    EXPECT_EQ(le16(zip, 28), 0u);
    EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 43), "manifest.json");
    EXPECT_EQ(std::string(zip.begin() + 43, zip.begin() + 43 + 7), manifest);

    // The second follows at 30 + 13 + the manifest's length.
    const std::size_t second = 30 + 13 + manifest.size();
    EXPECT_EQ(le32(zip, second), 0x04034B50u);
    const std::size_t directory = second + 30 + 12 + 2;

    // The end record is the last 22 bytes.
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(le32(zip, end), 0x06054B50u);
    EXPECT_EQ(le16(zip, end + 8), 2u);
    EXPECT_EQ(le16(zip, end + 10), 2u);
    // For these members the directory size is 211 - 94 = 117 bytes.
    EXPECT_EQ(le32(zip, end + 12), end - directory);
    EXPECT_EQ(le32(zip, end + 16), directory);
    EXPECT_EQ(le16(zip, end + 20), 0u);

    // Central headers point back at the local ones.
    EXPECT_EQ(le32(zip, directory), 0x02014B50u);
    EXPECT_EQ(le16(zip, directory + 4), 20u);
    EXPECT_EQ(le16(zip, directory + 6), 20u);
    EXPECT_EQ(le32(zip, directory + 42), 0u);
    // A central header has 46 fixed bytes followed by the name, here the 13 characters of
    // "manifest.json".
    const std::size_t secondCentral = directory + 46 + 13;
    EXPECT_EQ(le32(zip, secondCentral), 0x02014B50u);
    EXPECT_EQ(le32(zip, secondCentral + 42), second);
    // Nothing may lie between the last central header and the end record.
    EXPECT_EQ(secondCentral + 46 + 12, end);
}

TEST(MacStoreOnlyZIPTest, CrcIsZipsCrc32) {
    EXPECT_EQ(MacStoreOnlyZIP::crc32({}), 0u);
    // This is the published check value of the CRC-32 that ZIP uses; another polynomial or bit
    // order would give a different number.
    EXPECT_EQ(MacStoreOnlyZIP::crc32(toBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(MacStoreOnlyZIP::crc32(toBytes("The quick brown fox jumps over the lazy dog")),
              0x414FA339u);
}

class MacDiagnosticBundleTest : public ::testing::Test {
protected:
    // Must stay declared before store, which is constructed with it: members are built in this
    // order and destroyed in reverse.
    InMemoryPreferences defaults;
    MacDiagnosticStore store{
        defaults, "murla.diagnostics.consent", "murla.diagnostics.events", 500, "1.2.3", "45"};
    test::TempDir dir;
};

TEST_F(MacDiagnosticBundleTest, EmptyWindowStillExportsBothMembers) {
    store.enable(MacDiagnosticMode::enhanced, 86400, kBundleStart);
    const Bytes zip = store.archive(kBundleStart + 90s);
    const auto members = readWithLibzip(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "manifest.json");
    EXPECT_EQ(members[0].method, ZIP_CM_STORE);
    // With no events the manifest has a count of 0 and leaves out rangeStart and rangeEnd. The
    // expiry is the start plus 86400 seconds, hence noon on the following day.
    EXPECT_EQ(
        members[0].data,
        R"({"appVersion":"1.2.3","buildNumber":"45","consentExpiresAt":"2025-03-02T12:00:00Z",)"
        R"("eventCount":0,"generatedAt":"2025-03-01T12:01:30Z","mode":"enhanced",)"
        R"("platform":"linux","schemaVersion":3})");
    EXPECT_EQ(members[1].name, "events.jsonl");
    EXPECT_EQ(members[1].data, "");
    EXPECT_EQ(members[1].crc, 0u);
    EXPECT_TRUE(unzipAccepts(zip, dir, "empty.zip"));
    // Exporting changes nothing stored.
    EXPECT_TRUE(defaults.contains("murla.diagnostics.consent"));
}

TEST_F(MacDiagnosticBundleTest, EventsAreSortedLinesWithSortedKeysAndEscapedSlashes) {
    store.enable(MacDiagnosticMode::basic, 3600, kBundleStart);
    MacDiagnosticEvent late{.id = *Uuid::parse("00000000-0000-4000-8000-000000000002"),
                            .timestamp = kBundleStart + 20s,
                            .category = MacDiagnosticCategory::dictation,
                            .outcome = MacDiagnosticOutcome::failed,
                            .stage = MacDiagnosticStage::uploadFailed,
                            .contentLeftDevice = true,
                            .reasonCode = "http_503/voice_upload_read_failed"};
    MacDiagnosticEvent early{.id = *Uuid::parse("00000000-0000-4000-8000-000000000001"),
                             .timestamp = kBundleStart + 10s,
                             .category = MacDiagnosticCategory::focus};
    // The later event is passed in first, so the expected order below can only come from sorting.
    store.captureDiagnosticEvents({late, early}, kBundleStart + 30s);

    const Bytes zip = store.archive(kBundleStart + 40s);
    const auto members = readWithLibzip(zip);
    ASSERT_EQ(members.size(), 2u);
    // The early event has no stage or reason, and its line leaves those keys out instead of
    // writing null.
    EXPECT_EQ(
        members[1].data,
        R"({"category":"focus","contentLeftDevice":false,"id":"00000000-0000-4000-8000-000000000001",)"
        R"("outcome":"success","timestamp":"2025-03-01T12:00:10Z"})"
        "\n"
        R"({"category":"dictation","contentLeftDevice":true,"id":"00000000-0000-4000-8000-000000000002",)"
        R"("outcome":"failed","reasonCode":"http_503\/voice_upload_read_failed",)"
        R"("stage":"upload_failed","timestamp":"2025-03-01T12:00:20Z"})"
        "\n");
    EXPECT_EQ(
        members[0].data,
        R"({"appVersion":"1.2.3","buildNumber":"45","consentExpiresAt":"2025-03-01T13:00:00Z",)"
        R"("eventCount":2,"generatedAt":"2025-03-01T12:00:40Z","mode":"basic","platform":"linux",)"
        R"("rangeEnd":"2025-03-01T12:00:20Z","rangeStart":"2025-03-01T12:00:10Z","schemaVersion":3})");
    // Each line decodes back to the event, slash and all.
    const std::string& lines = members[1].data;
    // Cuts after the first newline, which leaves the second line, the later event.
    EXPECT_EQ(decodeJson<MacDiagnosticEvent>(lines.substr(lines.find('\n') + 1)), late);
    const auto manifest = decodeJson<MacDiagnosticBundleManifest>(members[0].data);
    EXPECT_EQ(manifest.rangeStart, kBundleStart + 10s);
    EXPECT_EQ(manifest.eventCount, 2);

    // The second member's header sits right after the manifest.
    EXPECT_EQ(le32(zip, 30 + 13 + members[0].data.size()), 0x04034B50u);
    EXPECT_TRUE(unzipAccepts(zip, dir, "two.zip"));

    // One event: the range starts and ends on it.
    store.enable(MacDiagnosticMode::basic, 3600, kBundleStart);
    // The single newline counted below shows that enabling again dropped the two events captured
    // earlier.
    store.captureDiagnosticEvents({early}, kBundleStart + 30s);
    const auto one = readWithLibzip(store.archive(kBundleStart + 30s));
    ASSERT_EQ(one.size(), 2u);
    const auto single = decodeJson<MacDiagnosticBundleManifest>(one[0].data);
    EXPECT_EQ(single.rangeStart, single.rangeEnd);
    EXPECT_EQ(std::count(one[1].data.begin(), one[1].data.end(), '\n'), 1);
    EXPECT_EQ(one[1].data.back(), '\n');
}

TEST_F(MacDiagnosticBundleTest, ExportingAfterTheWindowDeletesEverything) {
    store.enable(MacDiagnosticMode::basic, 3600, kBundleStart);
    store.captureDiagnosticEvents(
        {MacDiagnosticEvent{.id = Uuid::random(), .timestamp = kBundleStart}}, kBundleStart);
    try {
        // One second past the 3600-second window. The call both throws and removes the stored
        // consent and events.
        store.archive(kBundleStart + 3601s);
        FAIL() << "archive after expiry";
    } catch (const MacDiagnosticBundleError& error) {
        EXPECT_EQ(error.userMessage(), "Diagnostics are off or the opt-in window has expired.");
    }
    EXPECT_FALSE(defaults.contains("murla.diagnostics.consent"));
    EXPECT_FALSE(defaults.contains("murla.diagnostics.events"));
    // This time lies inside the old window, yet the call still throws because the consent has been
    // deleted.
    EXPECT_THROW(store.archive(kBundleStart), MacDiagnosticBundleError);
}

// Runs the body with a time zone and locale far from UTC and the C locale.
class ForeignTimeAndLocale {
public:
    // Time zone and locale belong to the whole process, so no other thread may depend on them
    // while an object of this class lives.
    ForeignTimeAndLocale() {
        // The value is copied because the setenv call below may invalidate the pointer that getenv
        // returned.
        if (const char* zone = std::getenv("TZ")) {
            zone_ = zone;
        }
        ::setenv("TZ", "Asia/Kolkata", 1);
        ::tzset();
        // Not every machine has the Arabic locale; the name must not depend on it either way.
        std::setlocale(LC_ALL, "ar_SA.UTF-8");
    }
    ~ForeignTimeAndLocale() {
        if (zone_) {
            ::setenv("TZ", zone_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        // Goes back to "C", the locale a program starts with, and not to whatever was set before
        // the constructor ran.
        std::setlocale(LC_ALL, "C");
    }

private:
    // Empty when TZ was not set at all, so that the destructor removes the variable instead of
    // setting it to an empty text.
    std::optional<std::string> zone_;
};

TEST(MacDiagnosticExportCopyTest, SuggestedNameIsInUtc) {
    ForeignTimeAndLocale foreign;
    // The instant is 23:59:59.9 UTC on 1 March, which is already 05:29:59 on 2 March in Kolkata,
    // so a name built from local time would differ in both date and hour. The 900 ms are dropped,
    // not rounded up.
    EXPECT_EQ(MacDiagnosticExportCopy::suggestedFileName(kBundleStart + 11h + 59min + 59s + 900ms),
              "Murla-Linux-Diagnostics-20250301-235959.zip");
    // One second before the epoch must land on the last second of 1969, so negative times have to
    // work too.
    EXPECT_EQ(MacDiagnosticExportCopy::suggestedFileName(Timestamp(std::chrono::seconds(-1))),
              "Murla-Linux-Diagnostics-19691231-235959.zip");
}

} // namespace
} // namespace murla
