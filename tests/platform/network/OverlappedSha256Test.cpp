#include "platform/linux/OverlappedSha256.hpp"

#include "base/Crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

std::string bytesOf(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 31 + i / 977) % 253);
    }
    return out;
}

TEST(OverlappedSha256, TheDigestIsTheOneOfAllBytesInOrderHoweverTheyArrive) {
    const std::string data = bytesOf(100'003);
    struct Case {
        std::size_t blockBytes;
        std::size_t queued;
        std::vector<std::size_t> chunks; // repeated until the data is used up
    };
    const std::vector<Case> cases{
        {1U << 20, 8, {16384}}, // the download's sizes: everything in the last, partial block
        {4096, 1, {4096}},      // chunks exactly one block, a queue of one
        {4096, 2, {1, 4095, 7000, 3}},
        {7, 3, {1000}}, // many blocks per chunk
        {1, 1, {13}},
    };
    for (const auto& c : cases) {
        OverlappedSha256 hash(c.blockBytes, c.queued);
        std::size_t at = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t take = std::min(c.chunks[i % c.chunks.size()], data.size() - at);
            hash.update(data.data() + at, take);
            at += take;
        }
        EXPECT_EQ(hash.finishHex(), crypto::sha256Hex(data)) << c.blockBytes << "/" << c.queued;
    }
    OverlappedSha256 empty;
    EXPECT_EQ(empty.finishHex(), crypto::sha256Hex(std::string()));
}

TEST(OverlappedSha256, DroppingItWithBlocksStillQueuedEndsCleanly) {
    // Under the sanitizers: nothing leaks, nothing is touched after the object is gone.
    const std::string data = bytesOf(1U << 20);
    for (int i = 0; i < 20; ++i) {
        OverlappedSha256 hash(4096, 64);
        hash.update(data.data(), data.size());
    }
}

} // namespace
} // namespace murla
