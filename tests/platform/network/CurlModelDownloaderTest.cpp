/*
 * Drives CurlModelDownloader against a loopback HTTP server whose routes answer properly, cut the
 * body short, stall, redirect or contradict the request. The fixture registers the routes in
 * SetUp; a test spawns a download on the ManualExecutor, pumps that executor until the handle is
 * done, then inspects the result, the staging folder and what was recorded on the way. Server
 * handlers and the fixture's progress callback append to shared vectors under one mutex. A failure
 * comes out of handle.result() as a LocalModelHTTPDownloadError, whose underlying exception gives
 * the reason and whose resume data can start a second download.
 */
#include "platform/linux/CurlModelDownloader.hpp"

#include "base/Crypto.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/UrlError.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace murla {
namespace {

using test::LoopbackHttpServer;

const std::string kETag = "\"v1\"";

std::string modelBytes() {
    std::string bytes(1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The i / 4096 term shifts the pattern by one at each 4 KiB step; without it the sequence
        // would repeat every 251 bytes and misplaced blocks could go unnoticed. At i = 4096 the
        // value is (28672 + 1) % 251 = 59 instead of 58.
        bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    }
    return bytes;
}

class CurlModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.emplace([this](httplib::Server& s) { routes(s); });
    }

    void routes(httplib::Server& s) {
        // The server's own Range support answers with 206 and the right Content-Range.
        s.Get("/model.bin", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            response.set_header("ETag", kETag);
            response.set_content_provider(
                content.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // httplib calls the provider again with the advanced offset until the
                    // announced length is out, so the 64 KiB cap turns a full 1 MiB answer into 16
                    // writes. For a range, offset starts at the first byte asked for.
                    sink.write(content.data() + offset, std::min<std::size_t>(length, 65536));
                    return true;
                });
        });
        // Chunked bodies are never cut to a range: these answer exactly what they say.
        s.Get("/ignores-range.bin",
              [this](const httplib::Request& request, httplib::Response& response) {
                  note(request);
                  response.status = 200;
                  response.set_header("ETag", kETag);
                  sendChunked(response, content);
              });
        s.Get("/wrong-range.bin", [this](const httplib::Request& request,
                                         httplib::Response& response) {
            note(request);
            response.status = 206;
            // Claims the first ten bytes whatever was asked for, so a resume at byte 1000 gets a
            // part that does not join its file.
            response.set_header("Content-Range", "bytes 0-9/" + std::to_string(content.size()));
            sendChunked(response, content.substr(0, 10));
        });
        // These handlers do not call note, so they leave no entry in ranges.
        for (const int status : {404, 416, 503}) {
            s.Get("/status-" + std::to_string(status),
                  [status](const httplib::Request&, httplib::Response& response) {
                      response.status = status;
                      response.set_content("no", "text/plain");
                  });
        }
        // Half the file, then the connection drops (or, for "hold", waits for release()); the
        // "plain" one sends no validator, so its bytes cannot be resumed.
        struct Half {
            const char* route;
            bool hold;
            bool validated;
        };
        for (const Half half :
             {Half{"/half-then-drop.bin", false, true}, Half{"/half-then-hold.bin", true, true},
              Half{"/half-then-hold-plain.bin", true, false}}) {
            // The flags are copied into the lambda because the loop's Half is gone when a request
            // arrives.
            s.Get(half.route, [this, hold = half.hold, validated = half.validated](
                                  const httplib::Request&, httplib::Response& response) {
                if (validated) {
                    response.set_header("ETag", kETag);
                }
                response.set_content_provider(
                    content.size(), "application/octet-stream",
                    [this, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        // The headers announce 1048576 bytes, but the first call writes 524288 and
                        // the second, at offset 524288, ends in false. httplib then gives up the
                        // response, and the client sees a body cut short.
                        const std::size_t half = content.size() / 2;
                        if (offset < half) {
                            sink.write(content.data() + offset, half - offset);
                            return true;
                        }
                        if (!hold) {
                            return false;
                        }
                        // Blocks the handler, which keeps the transfer open at the halfway point
                        // while the test cancels it.
                        server->holdUntilReleased();
                        return false;
                    });
            });
        }
        // Neither an ETag nor a Content-Length is sent, so the client learns the size from the end
        // of the body.
        s.Get("/chunked.bin", [this](const httplib::Request&, httplib::Response& response) {
            sendChunked(response, content);
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1/model.bin", 302);
        });
        s.Get("/moved.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/model.bin", 302);
        });
    }

    // httplib asks for the data after the route handler has returned, so the body moves into a
    // shared_ptr that the provider keeps alive. A 1 MiB body takes 16 writes of 65536 bytes and
    // one more call, at offset 1048576, that ends it.
    static void sendChunked(httplib::Response& response, std::string body) {
        auto shared = std::make_shared<std::string>(std::move(body));
        response.set_chunked_content_provider(
            "application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
                if (offset < shared->size()) {
                    sink.write(shared->data() + offset,
                               std::min<std::size_t>(65536, shared->size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    }

    void note(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        // A missing header reads as an empty string, so a request without Range still adds an
        // entry, and comparing it with "" tells a fresh start from a resume.
        ranges.push_back(request.get_header_value("Range"));
    }

    std::unique_ptr<CurlModelDownloader> downloader() {
        return std::make_unique<CurlModelDownloader>(
            staging, [this](std::int64_t completed, std::optional<std::int64_t> total) {
                std::lock_guard lock(mutex);
                reports.emplace_back(completed, total);
            });
    }

    // Pumps one download to its end. loader stays in scope until the handle is done, as the task
    // works on it; result() then returns the outcome or rethrows the failure. A maximum of 0 sets
    // no limit: the 1 MiB files come through with it.
    LocalModelHTTPDownloadResult run(std::string path, std::optional<Bytes> resume = std::nullopt,
                                     std::int64_t maximum = 0) {
        auto loader = downloader();
        auto handle = spawn(executor, loader->download(server->url(path), resume, maximum));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    // Turns the expected exception into a return value. An exception of another type passes
    // through to the test, and a download that succeeds is recorded as a test failure.
    LocalModelHTTPDownloadError failure(std::string path,
                                        std::optional<Bytes> resume = std::nullopt,
                                        std::int64_t maximum = 0) {
        try {
            run(std::move(path), std::move(resume), maximum);
        } catch (const LocalModelHTTPDownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail";
        return LocalModelHTTPDownloadError(nullptr, std::nullopt);
    }

    // The cause is held as an exception_ptr, so rethrowing it is how its type is found. A cause
    // that is not a UrlError maps to unknown.
    static UrlError::Case reason(const LocalModelHTTPDownloadError& error) {
        try {
            std::rethrow_exception(error.underlying());
        } catch (const UrlError& urlError) {
            return urlError.errorCase();
        } catch (...) {
            return UrlError::Case::unknown;
        }
    }

    // Counts every entry in the staging folder, finished downloads included. directory_iterator
    // throws if the folder does not exist, so a caller must know that it does.
    std::size_t partialFiles() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(staging)) {
            ++count;
        }
        return count;
    }

    const std::string content = modelBytes();
    test::TempDir dir;
    // Built from dir, which therefore has to stay declared above it.
    std::filesystem::path staging = dir / "Models/.downloads";
    ManualExecutor executor;
    std::optional<LoopbackHttpServer> server;
    std::mutex mutex;
    // Range headers of the requests to the routes that call note, in arrival order.
    std::vector<std::string> ranges;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> reports;
};

TEST_F(CurlModelDownloaderTest, AFullDownloadLandsInThePrivateStagingFolderWithItsDigest) {
    const auto result = run("/moved.bin");
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.temporaryPath.parent_path(), staging);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 1 MiB strings.
    EXPECT_TRUE(test::readFileForTest(result.temporaryPath) == content);
    EXPECT_EQ(result.sha256Hex, crypto::sha256Hex(content));
    // The mask drops the set-id and sticky bits; what is left must be 0700, with no access for
    // group or others.
    EXPECT_EQ(std::filesystem::status(staging).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::optional<std::int64_t>>(
                                  content.size(), content.size())));
    // Equal neighbours are allowed: a count may be reported twice but must not go back.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    }
}

TEST_F(CurlModelDownloaderTest, CancellingLeavesResumeDataAndTheRestComesWith206) {
    auto loader = downloader();
    auto handle =
        spawn(executor, loader->download(server->url("/half-then-hold.bin"), std::nullopt, 0));
    // The order matters: runUntilIdle lets the download start, waitForHeld blocks until the server
    // has written its half and is waiting, and then the cancel hits a transfer known to be under
    // way. An earlier cancel could find no bytes to keep.
    executor.runUntilIdle();
    server->waitForHeld();
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    std::optional<Bytes> resume;
    try {
        handle.result();
        FAIL();
    } catch (const LocalModelHTTPDownloadError& error) {
        EXPECT_EQ(reason(error), UrlError::Case::cancelled);
        EXPECT_EQ(error.userMessage(), "Download paused. Try again to resume.");
        resume = error.resumeData();
    }
    ASSERT_TRUE(resume);
    auto data = *LocalModelResumeData::parse(*resume);
    EXPECT_EQ(data.bytesReceived, static_cast<std::int64_t>(content.size() / 2));
    EXPECT_EQ(data.etag, kETag);

    // The stored data names the held URL; resuming the same file from the full route.
    data.url = server->url("/model.bin");
    // The held route records nothing, so the last entry in ranges belongs to this resume:
    // bytes=524288-, the first byte not yet on disk. The second half must land in the same partial
    // file, although a new downloader object does the work.
    const auto result = run("/model.bin", data.encoded());
    EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(content.size() / 2) + "-");
    EXPECT_EQ(result.statusCode, 206);
    EXPECT_EQ(result.temporaryPath, std::filesystem::path(data.partialPath));
    EXPECT_TRUE(test::readFileForTest(result.temporaryPath) == content);
    EXPECT_EQ(result.sha256Hex, crypto::sha256Hex(content)) << "the digest covers the old bytes";
}

TEST_F(CurlModelDownloaderTest, CancellingWhatCannotBeResumedLeavesNoPartialFile) {
    auto loader = downloader();
    auto handle = spawn(
        executor, loader->download(server->url("/half-then-hold-plain.bin"), std::nullopt, 0));
    executor.runUntilIdle();
    server->waitForHeld();
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    try {
        handle.result();
        FAIL();
    } catch (const LocalModelHTTPDownloadError& error) {
        EXPECT_EQ(reason(error), UrlError::Case::cancelled);
        EXPECT_FALSE(error.resumeData());
    }
    // No resume data names the received bytes, so a file left here could not be picked up again.
    EXPECT_EQ(partialFiles(), 0u);
}

TEST_F(CurlModelDownloaderTest, ResumeOutcomesByServerAnswer) {
    const auto partial = staging / "download-1.part";
    // Rebuilds the partial file before each use, because the run before may have replaced or
    // removed it. The file holds 1021 bytes while the resume data claims 1000, so the 21-byte tail
    // must not end up in a result.
    const auto seed = [&](const std::string& path) {
        std::filesystem::create_directories(staging);
        test::writeFileForTest(partial, content.substr(0, 1000) + "tail beyond the claim");
        return LocalModelResumeData{server->url(path), partial.string(), 1000, kETag, std::nullopt}
            .encoded();
    };
    // A server that ignores Range sends the whole file again, which replaces the partial bytes.
    auto whole = run("/ignores-range.bin", seed("/ignores-range.bin"));
    EXPECT_EQ(whole.statusCode, 200);
    EXPECT_TRUE(test::readFileForTest(whole.temporaryPath) == content);
    EXPECT_EQ(whole.sha256Hex, crypto::sha256Hex(content));

    EXPECT_EQ(run("/status-416", seed("/status-416")).statusCode, 416);
    // The resume asks for bytes from 1000 on and the answer says 0-9; joining the two would
    // corrupt the file, so the download has to fail.
    EXPECT_EQ(reason(failure("/wrong-range.bin", seed("/wrong-range.bin"))),
              UrlError::Case::cannotDecodeRawData);

    // Resume data for another URL, or naming a file outside the staging folder, is not used.
    const auto outside = dir / "elsewhere.part";
    test::writeFileForTest(outside, std::string(1000, 'x'));
    // The URL fits the download here, which leaves the path outside staging as the reason to
    // refuse the data.
    const Bytes foreign =
        LocalModelResumeData{server->url("/model.bin"), outside.string(), 1000, kETag, std::nullopt}
            .encoded();
    ranges.clear();
    const auto fresh = run("/model.bin", foreign);
    EXPECT_EQ(ranges.back(), "");
    EXPECT_TRUE(test::readFileForTest(fresh.temporaryPath) == content);
    // The outside file must stay as it was, neither extended, overwritten nor deleted.
    EXPECT_EQ(test::readFileForTest(outside), std::string(1000, 'x'));
    ranges.clear();
    // The reverse of the case above: the path lies in staging, but the URL differs.
    run("/model.bin", seed("/ignores-range.bin"));
    EXPECT_EQ(ranges.back(), "") << "resume data of another URL";
}

TEST_F(CurlModelDownloaderTest, StatusesFailuresAndLimits) {
    // An HTTP error status is an ordinary result, not an exception, so callers have to look at
    // statusCode.
    for (const int status : {404, 503}) {
        EXPECT_EQ(run("/status-" + std::to_string(status)).statusCode, status);
    }
    const auto dropped = failure("/half-then-drop.bin");
    EXPECT_EQ(reason(dropped), UrlError::Case::networkConnectionLost);
    ASSERT_TRUE(dropped.resumeData());
    EXPECT_EQ(LocalModelResumeData::parse(*dropped.resumeData())->bytesReceived,
              static_cast<std::int64_t>(content.size() / 2));

    reports.clear();
    const auto chunked = run("/chunked.bin");
    EXPECT_TRUE(test::readFileForTest(chunked.temporaryPath) == content);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().second, std::nullopt) << "no Content-Length, no total";

    // Earlier downloads in this test left files behind, so the check below compares with this
    // count rather than with zero.
    const std::size_t before = partialFiles();
    const auto oversize = failure("/chunked.bin", std::nullopt, 4096);
    EXPECT_EQ(reason(oversize), UrlError::Case::dataLengthExceedsMaximum);
    EXPECT_FALSE(oversize.resumeData());
    EXPECT_EQ(partialFiles(), before) << "the oversize body was deleted";
    // This route announces 1048576 bytes up front, whereas the chunked one shows its size as the
    // body arrives; both must hit the 4096-byte limit.
    EXPECT_EQ(reason(failure("/model.bin", std::nullopt, 4096)),
              UrlError::Case::dataLengthExceedsMaximum);

    // The first URL is acceptable; it is the ftp scheme of the redirect target that must be
    // refused.
    EXPECT_EQ(reason(failure("/to-ftp")), UrlError::Case::unsupportedURL);
}

TEST_F(CurlModelDownloaderTest, AProgressHandlerThatThrowsEndsTheDownloadWithItsError) {
    struct HandlerFailed : std::runtime_error {
        HandlerFailed() : std::runtime_error("progress handler failed") {}
    };
    // Mid-transfer (from inside curl's write callback) and at the very end (after curl returned).
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "at the end" : "mid-transfer");
        int throws = 0;
        // Built here rather than through downloader() because its handler must throw: on the first
        // report when atTheEnd is false, otherwise once completed reaches 1048576.
        CurlModelDownloader loader(
            staging, [&](std::int64_t completed, std::optional<std::int64_t>) {
                if (!atTheEnd || completed == static_cast<std::int64_t>(content.size())) {
                    ++throws;
                    throw HandlerFailed();
                }
            });
        // On the first round the folder may not exist yet, and partialFiles would throw.
        const std::size_t before = std::filesystem::exists(staging) ? partialFiles() : 0;
        auto handle = spawn(executor, loader.download(server->url("/model.bin"), std::nullopt, 0));
        executor.runUntil([&] { return handle.isDone(); });
        try {
            handle.result();
            ADD_FAILURE() << "the download succeeded";
        } catch (const LocalModelHTTPDownloadError& error) {
            EXPECT_THROW(std::rethrow_exception(error.underlying()), HandlerFailed);
            // As for any failed transfer: the bytes stay for a resume (the server gave an ETag).
            ASSERT_TRUE(error.resumeData());
            const auto resume = LocalModelResumeData::parse(*error.resumeData());
            ASSERT_TRUE(resume);
            EXPECT_TRUE(std::filesystem::exists(resume->partialPath));
            // Removing the kept file brings the folder back to its earlier count, so the check
            // after the catch would reveal a second leftover.
            std::filesystem::remove(resume->partialPath);
        }
        EXPECT_EQ(throws, 1) << "the transfer went on after the handler failed";
        EXPECT_EQ(partialFiles(), before);
    }
}

TEST(CurlModelDownloaderUrlTest, OnlyHttpsOrLoopbackHttp) {
    test::TempDir dir;
    ManualExecutor executor;
    CurlModelDownloader downloader(dir / "staging", nullptr);
    // The first URL fails by its host, plain http to a name that is not loopback; the second by
    // its scheme, although its address is loopback.
    for (const char* url : {"http://models.example.test/a.bin", "ftp://127.0.0.1/a.bin"}) {
        auto handle = spawn(executor, downloader.download(url, std::nullopt, 0));
        executor.runUntil([&] { return handle.isDone(); });
        EXPECT_THROW(handle.result(), LocalModelHTTPDownloadError) << url;
    }
}

} // namespace
} // namespace murla
