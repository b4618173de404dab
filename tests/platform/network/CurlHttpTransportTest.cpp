/*
 * Drives CurlHttpTransport against HTTP servers on the loopback interface, first directly and
 * later through MurlaAPIClient. Tasks run on a ManualExecutor owned by the test, while the
 * transfer and the server's handlers run on other threads, so values passed out of handlers are
 * locked or atomic. Tests of timeouts and cancellation have the server hold a request open, so
 * that the client side must end it. Tests of memory compare the peak of the whole process, which
 * includes the server, before and after a transfer.
 */
#include "platform/linux/CurlHttpTransport.hpp"

#include "base/async/TaskHandle.hpp"
#include "core/api/EmptyBody.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "platform/UrlError.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <optional>

namespace murla {
namespace {

using test::LoopbackHttpServer;

// Compresses in a single deflate call. That works because the output buffer is sized for the worst
// case up front, so Z_FINISH can reach Z_STREAM_END without a loop.
std::string gzip(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // its own format, to match the Content-Encoding the handlers declare.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // compressBound allows for the smaller zlib wrapper; the 64 spare bytes cover the longer gzip
    // one.
    std::string out(compressBound(text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // total_out is read from the stream before deflateEnd tears it down, and cuts off the unused
    // tail of the buffer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What a handler saw of the request.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    // A multimap that ignores case in names, so lookups need not match the spelling on the wire.
    httplib::Headers headers;
};

class CurlHttpTransportTest : public ::testing::Test {
protected:
    // Runs the transport's task on a manual executor, waiting for the transfer thread to report.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        // A task that failed throws its error from here, which is what failure() relies on.
        return handle.result();
    }

    // Returns the case of the UrlError the transfer ends with. Another type of exception passes
    // through and fails the test, and a transfer that succeeds is reported before `unknown` is
    // returned to satisfy the signature.
    UrlError::Case failure(Task<HttpReply> task) {
        try {
            run(std::move(task));
        } catch (const UrlError& error) {
            return error.errorCase();
        }
        ADD_FAILURE() << "the transfer did not fail";
        return UrlError::Case::unknown;
    }

    // Leaves headers, body, size limit and timeout at their defaults, so each test sets just what
    // it is about.
    HttpRequest request(const LoopbackHttpServer& server, std::string method, std::string path) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = server.url(path);
        return request;
    }

    ManualExecutor executor;
    std::shared_ptr<CurlHttpTransport> transport = std::make_shared<CurlHttpTransport>();
    std::mutex seenMutex;
    std::vector<Seen> seen;

    void record(const httplib::Request& request) {
        // Called on server threads while the test thread owns the fixture.
        std::lock_guard lock(seenMutex);
        seen.push_back({request.method, request.path, request.body, request.headers});
    }
};

TEST_F(CurlHttpTransportTest, EachMethodSendsItsHeadersAndBodyAndReturnsStatusHeadersAndBody) {
    LoopbackHttpServer server([this](httplib::Server& s) {
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // An unusual success status shows that the server's own code comes through, which a
            // plain 200 could not tell from a default.
            response.status = 207;
            response.set_header("Retry-After", "7");
            response.set_content("{\"method\":\"" + request.method + "\"}", "application/json");
        };
        s.Get("/v1/echo", echo);
        s.Post("/v1/echo", echo);
        s.Put("/v1/echo", echo);
        s.Delete("/v1/echo", echo);
    });
    const struct {
        const char* method;
        std::optional<std::string> body;
    } cases[] = {
        {"GET", std::nullopt},
        {"POST", R"({"text":"hello"})"},
        {"PUT", R"({"revision":3})"},
        {"DELETE", std::nullopt},
    };
    // Each reply is awaited before the next request starts, so seen[i] below belongs to cases[i].
    for (const auto& c : cases) {
        HttpRequest req = request(server, c.method, "/v1/echo");
        req.headers.set("X-Request-ID", "ABC");
        req.headers.set("Accept", "application/json");
        req.headers.set("Authorization", "Bearer tok");
        if (c.body) {
            req.headers.set("Content-Type", "application/json");
            req.body = toBytes(*c.body);
        }
        const HttpReply reply = run(transport->data(req));
        ASSERT_TRUE(reply.response);
        EXPECT_EQ(reply.response->statusCode, 207);
        // Sent as "Retry-After" and looked up in lower case, so this also checks that reply
        // headers are matched without regard to case.
        EXPECT_EQ(reply.response->headers.value("retry-after"), "7");
        EXPECT_EQ(toString(reply.body), std::string("{\"method\":\"") + c.method + "\"}");
    }
    // Has to be fatal: the loop below indexes `cases` with positions in `seen`, and more than four
    // entries would run past its end.
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].method);
        const Seen& s = seen[i];
        EXPECT_EQ(s.method, cases[i].method);
        EXPECT_EQ(s.body, cases[i].body.value_or(""));
        // Keeps a missing header (nullopt) apart from one sent with an empty value.
        auto header = [&](const char* name) -> std::optional<std::string> {
            const auto it = s.headers.find(name);
            return it == s.headers.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(header("X-Request-ID"), "ABC");
        EXPECT_EQ(header("Accept"), "application/json");
        EXPECT_EQ(header("Authorization"), "Bearer tok");
        // A Content-Type must appear for POST and PUT and be absent for GET and DELETE, so the
        // transport may not invent one for a request without a body.
        EXPECT_EQ(header("Content-Type").has_value(), cases[i].body.has_value());
        // libcurl can add an Expect header of its own to requests with a body; the caller did not
        // set one, so none may arrive.
        EXPECT_FALSE(header("Expect"));
        EXPECT_FALSE(header("Cookie"));
    }
}

TEST_F(CurlHttpTransportTest, GzipBodiesAreDecoded) {
    // 5,011 bytes of mostly one letter, so the packed form is far shorter and a body returned
    // undecoded could not pass for the document.
    const std::string document = R"({"text":")" + std::string(5000, 'a') + R"("})";
    LoopbackHttpServer server([&](httplib::Server& s) {
        s.Get("/v1/big", [&](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzip(document), "application/octet-stream");
        });
    });
    const HttpReply reply = run(transport->data(request(server, "GET", "/v1/big")));
    EXPECT_EQ(toString(reply.body), document);
    ASSERT_EQ(seen.size(), 1u);
    // The caller set no Accept-Encoding, so the offer of gzip has to come from the transport.
    EXPECT_NE(seen[0].headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

// A body longer than the request's limit ends the transfer: the decoded bytes count, so a small
// gzip body that unpacks to much more is refused too.
TEST_F(CurlHttpTransportTest, ABodyPastTheRequestsLimitEndsTheTransfer) {
    const std::string exact(4096, 'a');
    // 16 MiB of spaces, which gzip shrinks to a small fraction of that size.
    const std::string packed = gzip(std::string(std::size_t{16} << 20, ' '));
    LoopbackHttpServer server([&](httplib::Server& s) {
        s.Get("/exact", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(exact, "application/json");
        });
        s.Get("/packed", [&](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(packed, "application/json");
        });
    });
    HttpRequest req = request(server, "GET", "/exact");
    // The limit is inclusive: 4096 bytes pass under a limit of 4096, and the same body under 4095
    // is refused.
    req.maximumResponseBytes = exact.size();
    EXPECT_EQ(toString(run(transport->data(req)).body), exact);
    req.maximumResponseBytes = exact.size() - 1;
    EXPECT_EQ(failure(transport->data(req)), UrlError::Case::dataLengthExceedsMaximum);

    req = request(server, "GET", "/packed");
    req.maximumResponseBytes = std::uint64_t{1} << 20;
    // Guards the premise of the last check. The packed body is below the 1 MiB limit, so counting
    // bytes as they arrive would let it through; only the 16 MiB they unpack to exceed it.
    EXPECT_LT(packed.size(), *req.maximumResponseBytes);
    EXPECT_EQ(failure(transport->data(req)), UrlError::Case::dataLengthExceedsMaximum);
}

TEST_F(CurlHttpTransportTest, UploadStreamsTheFileAndAMissingFileFailsBeforeSending) {
    LoopbackHttpServer server([this](httplib::Server& s) {
        s.Post("/v1/upload", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("{}", "application/json");
        });
    });
    test::TempDir dir;
    // 3 MiB plus 17 bytes, 3,145,745 in all, so the file does not divide evenly into power-of-two
    // blocks and the last read is a short one.
    std::string audio(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // The pattern (0, 31, 62 and so on) repeats after 251 bytes. 251 is prime, so blocks of a
        // power-of-two size start at different points of the pattern, and a swapped or repeated
        // neighbouring block shows up as a difference.
        audio[i] = static_cast<char>(i * 31 % 251);
    }
    test::writeFileForTest(dir / "take.wav", audio);
    HttpRequest req = request(server, "POST", "/v1/upload");
    req.headers.set("Content-Type", "audio/wav");
    run(transport->upload(req, dir / "take.wav"));
    ASSERT_EQ(seen.size(), 1u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(seen[0].body == audio) << "the uploaded bytes differ";
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "audio/wav");
    // The size is announced up front, so the upload goes out with a known length and not in
    // chunked encoding.
    EXPECT_EQ(seen[0].headers.find("Content-Length")->second, std::to_string(audio.size()));

    EXPECT_EQ(failure(transport->upload(req, dir / "missing.wav")),
              UrlError::Case::fileDoesNotExist);
    // Still one request: the missing file was noticed before anything reached the server.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CurlHttpTransportTest, SilenceLongerThanTheIdleTimeoutTimesOut) {
    std::optional<LoopbackHttpServer> server;
    server.emplace([&](httplib::Server& s) {
        s.Get("/v1/slow", [&](const httplib::Request&, httplib::Response& response) {
            // Holds before any part of the answer is written, so the client hears nothing at all
            // after sending its request.
            server->holdUntilReleased();
            response.set_content("{}", "application/json");
        });
    });
    HttpRequest req = request(*server, "GET", "/v1/slow");
    // Kept short because the test has to sit through this silence; it does not move the executor's
    // clock forward.
    req.timeoutInterval = 1;
    EXPECT_EQ(failure(transport->data(req)), UrlError::Case::timedOut);
}

TEST_F(CurlHttpTransportTest, CancellationStopsATransferTheServerNeverAnswers) {
    std::optional<LoopbackHttpServer> server;
    server.emplace([&](httplib::Server& s) {
        s.Get("/v1/hang", [&](const httplib::Request&, httplib::Response& response) {
            server->holdUntilReleased();
            response.set_content("{}", "application/json");
        });
    });
    auto call = spawn(executor, transport->data(request(*server, "GET", "/v1/hang")));
    // Lets the task start its transfer. Waiting for the held request next makes sure that cancel()
    // hits a transfer in flight and not one that has yet to begin.
    executor.runUntilIdle();
    server->waitForHeld();
    call.cancel();
    // The server still holds the request: only the cancellation can end the transfer.
    executor.runUntil([&] { return call.isDone(); });
    try {
        // Expected to throw; returning normally means the transfer was not cancelled, and FAIL()
        // reports it.
        call.result();
        FAIL();
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::cancelled);
    }
}

TEST_F(CurlHttpTransportTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
    std::atomic<int> elsewhereHits{0};
    // A second server on the same loopback address but another port, which is enough to make it a
    // different origin.
    LoopbackHttpServer elsewhere([&](httplib::Server& s) {
        s.Get("/steal", [&](const httplib::Request&, httplib::Response& response) {
            ++elsewhereHits;
            response.set_content("{}", "application/json");
        });
    });
    LoopbackHttpServer server([&](httplib::Server& s) {
        s.Post("/v1/moved", [](const httplib::Request&, httplib::Response& response) {
            // The relative target stays within the origin, and 303 tells the client to fetch it
            // with GET whatever the first method was.
            response.set_redirect("/v1/final", 303);
        });
        s.Get("/v1/final", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content(R"({"final":true})", "application/json");
        });
        s.Get("/v1/away", [&](const httplib::Request&, httplib::Response& response) {
            // An absolute URL to the other server's port. Following it would reach /steal and
            // raise elsewhereHits.
            response.set_redirect(elsewhere.url("/steal"), 302);
        });
    });
    HttpRequest moved = request(server, "POST", "/v1/moved");
    moved.headers.set("Authorization", "Bearer tok");
    moved.headers.set("Content-Type", "application/json");
    moved.body = toBytes("{}");
    const HttpReply followed = run(transport->data(moved));
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(toString(followed.body), R"({"final":true})");
    // /v1/moved does not record, so the single entry is the request made after the redirect.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The POST carried a body and its type; the GET that replaces it has no body, so the header
    // describing it must be gone as well.
    EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);

    HttpRequest away = request(server, "GET", "/v1/away");
    away.headers.set("Authorization", "Bearer tok");
    const HttpReply notFollowed = run(transport->data(away));
    // A redirect that is not followed is no error: the caller gets the 302 itself as an ordinary
    // reply.
    EXPECT_EQ(notFollowed.response->statusCode, 302);
    EXPECT_EQ(elsewhereHits.load(), 0) << "the token must not travel to another origin";
}

TEST_F(CurlHttpTransportTest, ARefusedConnectionIsCannotConnect) {
    // A bound socket that never listens: connecting to its port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which. The
    // socket stays open until the request has failed, so no other process can take the port and
    // answer.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    HttpRequest req;
    // The port is stored in network byte order and must be converted before it is printed into the
    // URL.
    req.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/x";
    EXPECT_EQ(failure(transport->data(req)), UrlError::Case::cannotConnectToHost);
    ::close(fd);

    // The host is the same, but the scheme is not one the transport accepts, which gives a
    // different case from a refused connection.
    req.url = "ftp://127.0.0.1/file";
    EXPECT_EQ(failure(transport->data(req)), UrlError::Case::unsupportedURL);
}

TEST_F(CurlHttpTransportTest, ThroughTheApiClientARefusedStatusCarriesItsProblemAndRetryAfter) {
    LoopbackHttpServer server([](httplib::Server& s) {
        s.Get("/v1/account/usage", [](const httplib::Request&, httplib::Response& response) {
            response.status = 429;
            response.set_header("Retry-After", "1.5");
            // The extra "stack" field is there to be dropped: the error expected below carries
            // just the code and message of this body.
            response.set_content(
                R"({"error":{"code":"rate_limited","message":"Slow down","stack":"x"}})",
                "application/json");
        });
    });
    CapturingLogger logger;
    // The server knows only /v1/account/usage, so getting its 429 proves that the endpoint's path
    // replaces the base URL's path and is not appended to it.
    const MurlaAPIClient client(server.baseURL() + "/ignored/prefix", transport, 45,
                                SystemClock::shared(), logger);
    try {
        run(client.get<EmptyBody>("/v1/account/usage", "tok"));
        FAIL();
    } catch (const MurlaAPIError& error) {
        // The "1.5" header has to arrive as the number 1.5, so fractions of a second are kept.
        EXPECT_EQ(error,
                  MurlaAPIError::httpStatus(
                      429, R"({"error":{"code":"rate_limited","message":"Slow down"}})", 1.5));
    }
    ASSERT_EQ(logger.entries().size(), 1u);
    EXPECT_NE(logger.entries()[0].line.find(" status=429 "), std::string::npos);
}

TEST_F(CurlHttpTransportTest, ThroughTheApiClientADeadlineStopsAHangingTransferAndTimesOut) {
    std::optional<LoopbackHttpServer> server;
    server.emplace([&](httplib::Server& s) {
        s.Get("/v1/transcribe/job", [&](const httplib::Request&, httplib::Response& response) {
            server->holdUntilReleased();
            response.set_content("{}", "application/json");
        });
    });
    CapturingLogger logger;
    const MurlaAPIClient client(server->baseURL(), transport, 45, SystemClock::shared(), logger);
    // The 3.0 is this call's own deadline, far shorter than the client's 45, so the timeout seen
    // below comes from the deadline.
    auto call = spawn(executor, client.get<EmptyBody>("/v1/transcribe/job", "tok", 3.0));
    executor.runUntilIdle();
    // Advancing the clock before the request is held could end the call ahead of its transfer, and
    // the test would then prove nothing about stopping one.
    server->waitForHeld();
    // The deadline is on the executor's (virtual) clock; the server keeps holding the request.
    executor.advanceBy(std::chrono::seconds(3));
    // The jump in virtual time takes no real time, so the executor is run on until the call has
    // actually ended.
    executor.runUntil([&] { return call.isDone(); });
    try {
        call.result();
        FAIL();
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::timedOut);
    }
    ASSERT_EQ(logger.entries().size(), 1u);
    // The log entry names the same timeout by domain and code, so it has to agree with the error
    // the caller catches.
    EXPECT_NE(logger.entries()[0].line.find(" domain=URLError code=-1001"), std::string::npos);
}

// Linux reports ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory is
// freed, so two readings show how far the peak rose between them, even if the memory is gone by
// the second.
long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(CurlHttpTransportTest, ARecordingUploadStreamsWithoutHoldingTheFileInMemory) {
    // 104,857,600 bytes, the same figure as the byte_size in the handler's reply.
    constexpr std::size_t kSize = 100u * 1024 * 1024;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> allZero{true};
    LoopbackHttpServer server([&](httplib::Server& s) {
        s.Post("/v1/transcribe/upload", [&](const httplib::Request&, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
            // Takes the body piece by piece. The server shares the test's process, so collecting
            // the body here would raise the very peak being measured.
            reader([&](const char* data, std::size_t length) {
                received += length;
                // Looks at one byte in every 4096 of a piece, which is enough to notice foreign
                // data without reading all 100 MB.
                for (std::size_t i = 0; i < length; i += 4096) {
                    if (data[i] != 0) {
                        allZero = false;
                    }
                }
                return true;
            });
            response.set_content(
                R"({"object_key":"k","byte_size":104857600,"content_type":"audio/wav"})",
                "application/json");
        });
    });
    test::TempDir dir;
    const auto file = dir / "long.wav";
    {
        // A sparse file: 100 MB of zeros without 100 MB of disk.
        std::ofstream out(file, std::ios::binary);
    }
    std::filesystem::resize_file(file, kSize);
    // Read after the server and file are set up, so their cost is not counted against the upload.
    const long before = peakResidentKilobytes();
    const MurlaAPIClient client(server.baseURL(), transport, 300);
    const auto uploaded = run(client.uploadVoiceRecording(file, "tok"));
    EXPECT_EQ(uploaded.objectKey, Text("k"));
    EXPECT_EQ(received.load(), kSize);
    EXPECT_TRUE(allZero.load());
    // The allowance is 32 MiB, under a third of the file, so buffering it whole would exceed it
    // clearly.
    EXPECT_LT(peakResidentKilobytes() - before, 32 * 1024) << "the upload held the file in memory";
}

// An answer that never ends, through the API client: the model list's bound stops it early, with
// the sentence a person reads, and memory stays near that bound.
TEST_F(CurlHttpTransportTest, ThroughTheApiClientAnEndlessAnswerStopsAtItsEndpointsBound) {
    // 256 MiB stands in for "endless": a client without a bound would take it all and fail the
    // test instead of running forever.
    constexpr std::size_t kServed = std::size_t{256} << 20;
    std::atomic<std::size_t> streamed{0};
    LoopbackHttpServer server([&](httplib::Server& s) {
        s.Get("/v1/model-registry", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [&](std::size_t, httplib::DataSink& sink) {
                    // Blocks of 64 KiB, so 4,096 of them make up the full amount. Static, so calls
                    // share one block and the server adds little to the measured memory.
                    static const std::string block(std::size_t{64} << 10, '[');
                    if (streamed >= kServed) {
                        sink.done();
                        return true;
                    }
                    streamed += block.size();
                    // Returns false once the client has dropped the connection, which ends the
                    // provider and leaves `streamed` short of the total.
                    return sink.write(block.data(), block.size());
                });
        });
    });
    const long before = peakResidentKilobytes();
    const MurlaAPIClient client(server.baseURL(), transport);
    try {
        run(client.modelRegistry());
        FAIL() << "the answer was taken whole";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::dataLengthExceedsMaximum);
        EXPECT_STREQ(error.what(), "The server sent more data than expected.");
    }
    // Some bytes beyond the bound may already be in socket buffers, so the check asks just that
    // the server was cut off before the end.
    EXPECT_LT(streamed.load(), kServed);
    EXPECT_LT(peakResidentKilobytes() - before, 32 * 1024) << "the answer was held in memory";
}

} // namespace
} // namespace murla
