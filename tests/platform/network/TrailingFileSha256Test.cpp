/*
 * Checks a SHA-256 that follows a file while it is being written. The tests append to a real file,
 * tell the hash through advance how far the file has grown, and compare finishHex with a digest
 * computed in one go. They also cover a claim beyond the end of the file and a hash dropped before
 * it is finished.
 */
#include "platform/linux/TrailingFileSha256.hpp"

#include "base/Crypto.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace murla {
namespace {

std::string bytesOf(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 977 term breaks the 253-byte period, so that blocks hashed twice or out of order
        // change the digest. At i = 977 the value is 30288 % 253 = 181 instead of 180.
        out[i] = static_cast<char>((i * 31 + i / 977) % 253);
    }
    return out;
}

// Owns the descriptor and closes it once, hence no copying. A hash on fd() must be destroyed
// before this object.
class TrailingFile {
public:
    explicit TrailingFile(const test::TempDir& dir)
        : fd_(::open((dir / "growing.part").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
    ~TrailingFile() { ::close(fd_); }
    TrailingFile(const TrailingFile&) = delete;
    TrailingFile& operator=(const TrailingFile&) = delete;
    int fd() const { return fd_; }
    // Writes at the descriptor's own position, which the hash shares; a reader that moved it would
    // misplace the next bytes.
    void append(const char* data, std::size_t length) {
        ASSERT_EQ(::write(fd_, data, length), static_cast<ssize_t>(length));
    }

private:
    int fd_;
};

TEST(TrailingFileSha256, TheDigestIsTheOneOfTheWholeFileHoweverItGrew) {
    const std::string data = bytesOf(3 * TrailingFileSha256::kReadBytes + 12'345);
    struct Case {
        std::size_t alreadyThere;        // written before the hash starts, as a resume keeps
        std::vector<std::size_t> chunks; // repeated until the data is used up
    };
    const std::vector<Case> cases{
        {0, {512 * 1024}}, // the download's writes
        {0, {1, 4095, 70'000, 3}},
        {TrailingFileSha256::kReadBytes + 7, {16384}},
        {data.size(), {1}}, // everything there before it starts
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        TrailingFile file(dir);
        file.append(data.data(), c.alreadyThere);
        TrailingFileSha256 hash(file.fd(), static_cast<std::int64_t>(c.alreadyThere));
        std::size_t at = c.alreadyThere;
        // With everything already there the loop does not run, so the count given to the
        // constructor has to be enough.
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t take = std::min(c.chunks[i % c.chunks.size()], data.size() - at);
            file.append(data.data() + at, take);
            at += take;
            // Takes the total so far, not the increment, and comes after the write. Chunks of 1,
            // 4095 and 70,000 give 1, 4096 and 74,096.
            hash.advance(static_cast<std::int64_t>(at));
        }
        EXPECT_EQ(hash.finishHex(), crypto::sha256Hex(data)) << c.alreadyThere;
    }
    test::TempDir dir;
    TrailingFile empty(dir);
    EXPECT_EQ(TrailingFileSha256(empty.fd()).finishHex(), crypto::sha256Hex(std::string()));
}

TEST(TrailingFileSha256, BytesThatCannotBeReadBackFailTheDigest) {
    // Claimed but never written: a short read is an error, never a digest of fewer bytes.
    test::TempDir dir;
    TrailingFile file(dir);
    const std::string data = bytesOf(1000);
    file.append(data.data(), data.size());
    TrailingFileSha256 hash(file.fd());
    // Claims 1000 bytes more than the file holds; the error is expected from finishHex, not from
    // here.
    hash.advance(2000);
    EXPECT_THROW(hash.finishHex(), std::system_error);
}

TEST(TrailingFileSha256, DroppingItBeforeTheEndStopsCleanly) {
    // Under the sanitizers: nothing leaks, nothing is touched after the object is gone.
    const std::string data = bytesOf(4 * TrailingFileSha256::kReadBytes);
    test::TempDir dir;
    TrailingFile file(dir);
    file.append(data.data(), data.size());
    for (int i = 0; i < 20; ++i) {
        // Destroyed right after advance, without finishHex, while the descriptor stays open for
        // the next round.
        TrailingFileSha256 hash(file.fd());
        hash.advance(static_cast<std::int64_t>(data.size()));
    }
}

} // namespace
} // namespace murla
