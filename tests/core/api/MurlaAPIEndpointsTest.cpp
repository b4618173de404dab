/*
 * Runs the API client against a scripted transport and checks the requests it sends and how its
 * calls end for given answers. A test queues an answer with reply, then settle, value or a local
 * helper spawns the task on a manual executor and runs it until idle; afterwards the request is
 * read back from the transport's record. Answer queue, record, clock and log belong to the fixture
 * and are shared by the clients a test makes. An answer must therefore be queued before its call
 * runs, and the last request must be inspected before another call replaces it.
 */
#include "core/api/MurlaAPIClient.hpp"

#include "base/async/TaskHandle.hpp"
#include "core/archive/ArchiveFixtures.hpp"
#include "platform/UrlError.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace murla {
namespace {

using Case = MurlaAPIError::Case;

class MurlaAPIEndpointsTest : public ::testing::Test {
protected:
    // Clients of one test differ in the base URL alone and share the fixture's transport, clock
    // and logger. The 12 returns as the timeout of the three transcription calls in the table
    // below; the other rows expect 60, or 3 for the refresh.
    MurlaAPIClient client(std::string base = "https://api.murla.test") {
        return MurlaAPIClient(std::move(base), transport, 12, clock, logger);
    }

    // Runs a call to its end; the outcome is success (nullopt) or the API error's case.
    template <class T> std::optional<Case> settle(Task<T> task) {
        // Spawning and then running until idle drives the whole call on this thread, so the task
        // must be finished before its result is taken.
        auto handle = spawn(executor, std::move(task));
        executor.runUntilIdle();
        EXPECT_TRUE(handle.isDone());
        try {
            // The value is thrown away; result() is called for the exception it raises when the
            // task failed. An exception that is not a MurlaAPIError is not caught here and ends
            // the test as a failure.
            handle.result();
            return std::nullopt;
        } catch (const MurlaAPIError& error) {
            return error.errorCase();
        }
    }

    // For calls that must succeed: nothing is caught, so a failed call ends the test with its
    // exception instead of giving a value to compare.
    template <class T> T value(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntilIdle();
        return handle.result();
    }

    // Needs at least one exchange, since back() on an empty record is undefined. The request is
    // returned as a copy, so it stays valid when later calls extend the record.
    HttpRequest lastRequest() const { return transport->exchanges().back().request; }

    // Must be declared before the executor, which is given its address: members are built in this
    // order and destroyed in the reverse one, so the clock outlives its user.
    ManualClock clock;
    ManualExecutor executor{&clock};
    CapturingLogger logger;
    // One queue and one record for all clients of a test, so the record can show whether any of
    // them sent something.
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    test::TempDir dir;
};

// Uses the record's own encoder, so a body compared with this shows that the client sends that
// record unaltered, not that the JSON field names are right. Bodies written out as literals, such
// as the refresh_token one, pin names too.
template <class Record> std::string encoded(const Record& record) {
    return encodeJson(toJson(record));
}

// Each row makes one call on the same client, and the loop below compares the recorded request
// with the row. A new endpoint needs a row here and no new test code.
TEST_F(MurlaAPIEndpointsTest, EveryOperationHasItsMethodPathTokenBodyDeadlineAndStatuses) {
    // The upload row names this file, so it must exist on disk. Its upper-case extension must
    // still give audio/wav.
    const auto audio = dir / "take.WAV";
    test::writeFileForTest(audio, "RIFF");
    const AuthSessionExchangeRequest exchange{
        .sessionToken = "sess", .termsVersion = "t1", .privacyVersion = "p1"};
    const AuthRefreshRequest refresh("refresh-1", Text("rot-1"));
    const CloudSessionRequest session{.email = Text("a@b.test")};
    const AccountSettingsPutRequest settings{.expectedRevision = 4};
    const CloudRewriteRequest rewrite{.text = "hello"};
    const CloudVoiceJobRequest job{.clientRequestID = "c1", .durationSeconds = 3, .byteSize = 9};
    const FeedbackRequest feedback{.category = "bug", .message = "m"};
    StyleProfilePutRequest profile;
    profile.name = "Mine";
    const StyleFeedbackRequest styleFeedback{.feedback = "shorter"};
    CloudVoiceHistoryPutRequest history;
    history.deviceID = "d1";
    history.retentionDays = 30;
    const ProcessVoiceJobRequest process{.jobID = Text("j1")};
    // The request carries an envelope, not a snapshot, so the snapshot is encoded by the codec and
    // its bytes are decoded again as an envelope.
    const MurlaServerSyncPutRequest sync{
        3,
        decodeJson<MurlaServerSyncEnvelope>(MurlaServerSyncCodec::encode(MurlaServerSyncSnapshot(
            1, 3, test::at("2026-03-02T08:00:00Z"), "laptop", test::samplePayload()))),
        std::nullopt};

    using Call = std::function<std::optional<Case>(const MurlaAPIClient&)>;
    // The call is wrapped to return its outcome alone, which lets calls with different response
    // types share one table.
    struct Row {
        const char* name;
        Call call;
        const char* method;
        const char* path;
        // nullopt demands that the header is absent. That differs from an empty token, which is
        // still sent and gives "Bearer " with nothing behind it.
        std::optional<std::string> authorization;
        std::optional<std::string> body; // exact JSON body; nullopt: none
        double timeout;
        bool onlyOkOrAccepted = false; // 200 and 202 only
        // Consulted just for rows without a body, as a row with one must send application/json.
        // Left at nullopt it demands that no Content-Type is sent; the upload row sets it.
        std::optional<std::string> contentType = std::nullopt;
    };
    const std::optional<std::string> none;
    const std::string bearer = "Bearer tok";
    // The lambdas capture the records above by reference, so the table must not outlive this
    // scope. Calls with an optional token appear with and without it where both forms matter:
    // cloudSession without one must send no Authorization header, and with "tok" it must send
    // "Bearer tok". Account deletion is a POST with the body "{}", while deleting the voice
    // history is a DELETE with no body at all.
    const std::vector<Row> rows = {
        {"authConfig", [&](auto& api) { return settle(api.authConfig()); }, "GET",
         "/v1/auth/config", none, none, 60},
        {"exchangeClerkSession",
         [&](auto& api) { return settle(api.exchangeClerkSession(exchange)); }, "POST",
         "/v1/auth/session-exchange", none, encoded(exchange), 60},
        {"refreshAuthorization",
         [&](auto& api) { return settle(api.refreshAuthorization(refresh)); }, "POST",
         "/v1/auth/refresh", none, encoded(refresh), 3},
        {"signOut without refresh token",
         [&](auto& api) { return settle(api.signOutAuthorization("tok", std::nullopt)); }, "POST",
         "/v1/auth/sign-out", bearer, "{}", 60},
        {"signOut with refresh token",
         [&](auto& api) { return settle(api.signOutAuthorization("tok", "r1")); }, "POST",
         "/v1/auth/sign-out", bearer, R"({"refresh_token":"r1"})", 60},
        {"cloudSession without token",
         [&](auto& api) { return settle(api.cloudSession(session, std::nullopt)); }, "POST",
         "/v1/cloud/session", none, encoded(session), 60},
        {"cloudSession with token",
         [&](auto& api) { return settle(api.cloudSession(session, "tok")); }, "POST",
         "/v1/cloud/session", bearer, encoded(session), 60},
        {"accountUsage with an empty token",
         [&](auto& api) { return settle(api.accountUsage("")); }, "GET", "/v1/account/usage",
         "Bearer ", none, 60},
        {"accountSettings", [&](auto& api) { return settle(api.accountSettings("tok")); }, "GET",
         "/v1/account/settings", bearer, none, 60},
        {"putAccountSettings",
         [&](auto& api) { return settle(api.putAccountSettings(settings, "tok")); }, "PUT",
         "/v1/account/settings", bearer, encoded(settings), 60},
        {"styleProfiles", [&](auto& api) { return settle(api.styleProfiles("tok")); }, "GET",
         "/v1/style-profiles", bearer, none, 60},
        {"exportAccount", [&](auto& api) { return settle(api.exportAccount("tok")); }, "GET",
         "/v1/account/export", bearer, none, 60},
        {"deleteAccount", [&](auto& api) { return settle(api.deleteAccount("tok")); }, "POST",
         "/v1/account/delete", bearer, "{}", 60, true},
        {"rewrite without token",
         [&](auto& api) { return settle(api.rewrite(rewrite, std::nullopt)); }, "POST",
         "/v1/rewrite", none, encoded(rewrite), 60},
        {"rewrite with token", [&](auto& api) { return settle(api.rewrite(rewrite, "tok")); },
         "POST", "/v1/rewrite", bearer, encoded(rewrite), 60},
        {"modelRegistry", [&](auto& api) { return settle(api.modelRegistry()); }, "GET",
         "/v1/model-registry", none, none, 60},
        {"uploadVoiceRecording",
         [&](auto& api) { return settle(api.uploadVoiceRecording(audio, "tok")); }, "POST",
         "/v1/transcribe/upload", bearer, none, 12, false, "audio/wav"},
        {"createVoiceJob", [&](auto& api) { return settle(api.createVoiceJob(job, "tok")); },
         "POST", "/v1/transcribe", bearer, encoded(job), 12},
        {"voiceJobStatus", [&](auto& api) { return settle(api.voiceJobStatus("job_123", "tok")); },
         "GET", "/v1/transcribe/job_123", bearer, none, 12},
        {"runtimeManifest", [&](auto& api) { return settle(api.runtimeManifest()); }, "GET",
         "/v1/runtime-manifest", none, none, 60},
        {"submitFeedback",
         [&](auto& api) { return settle(api.submitFeedback(feedback, std::nullopt)); }, "POST",
         "/v1/feedback", none, encoded(feedback), 60},
        {"putStyleProfile",
         [&](auto& api) { return settle(api.putStyleProfile("p1", profile, "tok")); }, "PUT",
         "/v1/style-profiles/p1", bearer, encoded(profile), 60},
        {"serverSyncSettings", [&](auto& api) { return settle(api.serverSyncSettings("tok")); },
         "GET", "/v1/sync/settings", bearer, none, 60},
        {"putServerSyncSettings",
         [&](auto& api) { return settle(api.putServerSyncSettings(sync, "tok")); }, "PUT",
         "/v1/sync/settings", bearer, encoded(sync), 60},
        {"styleFeedback",
         [&](auto& api) { return settle(api.styleFeedback(styleFeedback, "tok")); }, "POST",
         "/v1/style-feedback", bearer, encoded(styleFeedback), 60},
        {"cloudVoiceHistory", [&](auto& api) { return settle(api.cloudVoiceHistory("tok")); },
         "GET", "/v1/voice/history", bearer, none, 60},
        {"putCloudVoiceHistory",
         [&](auto& api) { return settle(api.putCloudVoiceHistory(history, "tok")); }, "POST",
         "/v1/voice/history", bearer, encoded(history), 60},
        {"deleteCloudVoiceHistory",
         [&](auto& api) { return settle(api.deleteCloudVoiceHistory("tok")); }, "DELETE",
         "/v1/voice/history", bearer, none, 60},
        {"processVoiceJob", [&](auto& api) { return settle(api.processVoiceJob(process, "tok")); },
         "POST", "/v1/jobs/process-voice", bearer, encoded(process), 60},
    };

    // The base has a path of its own, yet the URLs expected below hold just the host and the row's
    // path: an endpoint path replaces the base path and is not appended to it.
    const auto api = client("https://api.murla.test/base/path");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 201 is a 2xx: accepted everywhere but by the deletion. "{}" is no valid record, so an
        // accepted status ends in decodingFailed.
        transport->reply(201, "{}");
        const auto outcome = row.call(api);
        EXPECT_EQ(outcome, row.onlyOkOrAccepted ? Case::httpStatus : Case::decodingFailed);

        // Read before the next row runs, because the following call becomes the last exchange.
        const HttpRequest request = lastRequest();
        // No answer is taken unbounded.
        ASSERT_TRUE(request.maximumResponseBytes);
        // This checks a common ceiling; the next test measures exact bounds. The assertion before
        // it guards the dereference and, being fatal, ends the whole test and not just this row.
        EXPECT_LE(*request.maximumResponseBytes, MurlaAPIClient::kMaximumHistoryResponseBytes);
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.url, std::string("https://api.murla.test") + row.path);
        EXPECT_EQ(request.headers.value("Authorization"), row.authorization);
        EXPECT_EQ(request.timeoutInterval, row.timeout);
        if (row.body) {
            // Fatal for the same reason: the next line dereferences the body.
            ASSERT_TRUE(request.body);
            EXPECT_EQ(toString(*request.body), *row.body);
            EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
        } else {
            // The upload row lands here too: its request has no body, although a content type
            // derived from the file name is expected.
            EXPECT_FALSE(request.body);
            EXPECT_EQ(request.headers.value("Content-Type"), row.contentType);
        }
    }
    EXPECT_EQ(transport->exchanges().back().uploadContents, std::nullopt)
        << "the last call is no upload";
    // The loop saw deletion refuse a 201 as httpStatus. A 202 with a complete record must succeed,
    // so deletion tells one 2xx status from another.
    transport->reply(202, R"({"ok":true,"deleted":true,"status":"pending_cleanup"})");
    EXPECT_EQ(settle(api.deleteAccount("tok")), std::nullopt);
}

// Each answer is held to its endpoint's bound: one byte past it fails the call with a sentence,
// before anything is decoded; the bound of a rewrite grows with the text sent.
TEST_F(MurlaAPIEndpointsTest, AnAnswerPastItsEndpointsBoundFailsWithAMessage) {
    const auto api = client();
    // Sorts the end of a call into texts: "decoded" for success, "read whole" when the answer
    // passed the size check and failed in decoding, otherwise the error's own sentence. It is
    // generic because the calls return tasks of different types.
    const auto outcome = [&](auto task) -> std::string {
        auto handle = spawn(executor, std::move(task));
        executor.runUntilIdle();
        try {
            handle.result();
            return "decoded";
        } catch (const UrlError& error) {
            EXPECT_EQ(error.errorCase(), UrlError::Case::dataLengthExceedsMaximum);
            return error.what();
        } catch (const MurlaAPIError& error) {
            return error.errorCase() == Case::decodingFailed ? "read whole" : error.what();
        }
    };
    const std::string tooMuch = "The server sent more data than expected.";
    // Blanks are not a JSON document, so a padded answer can never decode. "read whole" therefore
    // proves that the size check let it through.
    const auto padded = [](std::size_t size) { return std::string(size, ' '); };
    const std::uint64_t general = MurlaAPIClient::kMaximumResponseBytes;

    // The bound is inclusive: an answer of exactly this many bytes is read, and the next one, a
    // single byte longer, is refused.
    transport->reply(200, padded(general));
    EXPECT_EQ(outcome(api.modelRegistry()), "read whole");
    transport->reply(200, padded(general + 1));
    EXPECT_EQ(outcome(api.modelRegistry()), tooMuch);
    transport->reply(200, padded(general + 1));
    EXPECT_EQ(outcome(api.voiceJobStatus("job_1", "tok")), tooMuch);

    // The account's whole history may be far larger than any other answer.
    transport->reply(200, padded(8 * general));
    EXPECT_EQ(outcome(api.exportAccount("tok")), "read whole");

    const CloudRewriteRequest large{.text = std::string(200'000, 'a')};
    // The allowance counts the encoded request, which is a little longer than the 200,000 letters
    // because of the JSON around them.
    const std::uint64_t sent = encoded(large).size();
    CloudRewriteResponse revised;
    // The 1,400,000 letters fit since the allowance is the general bound plus eight times the
    // bytes sent, thus more than 1,600,000 on top of the general bound.
    revised.text = std::string(7 * 200'000, 'b'); // past the general bound
    revised.provider = "p";
    revised.model = "m";
    transport->reply(200, encoded(revised));
    EXPECT_EQ(outcome(api.rewrite(large, "tok")), "decoded");
    // One byte past the bound for this request. Changing the factor in the client must change the
    // 8 here as well.
    transport->reply(200, padded(general + 8 * sent + 1));
    EXPECT_EQ(outcome(api.rewrite(large, "tok")), tooMuch);
    // Each call used up exactly its own answer; a leftover would mean that some outcome above
    // belonged to a different reply.
    EXPECT_EQ(transport->pendingSteps(), 0u);
}

// The type comes from the name alone, so none of these files has to exist. Just the text after the
// last dot of the last path component counts: take.tar.gz is judged by gz, and the dot in the
// directory a.wav is ignored. A missing or unlisted extension, aac included, falls back to
// application/octet-stream.
TEST_F(MurlaAPIEndpointsTest, UploadTypesFollowTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"take.WAV", "audio/wav"},
        {"take.mp3", "audio/mpeg"},
        {"take.m4a", "audio/m4a"},
        {"take.flac", "audio/flac"},
        {"take.ogg", "audio/ogg"},
        {"take.webm", "audio/webm"},
        {"take.aac", "application/octet-stream"},
        {"take", "application/octet-stream"},
        {"take.tar.gz", "application/octet-stream"},
        {"/a.wav/take", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) {
        EXPECT_EQ(MurlaAPIClient::contentType(file), type) << file;
    }
}

// An id is percent-encoded as one segment. A slash becomes %2F and so cannot open a new segment, a
// percent sign becomes %25 so that %2e%2e is not later read as two dots, and ü is written as its
// two UTF-8 bytes, C3 and BC.
TEST_F(MurlaAPIEndpointsTest, IdsStayInsideTheirPathSegment) {
    const std::pair<const char*, const char*> encodedIds[] = {
        {"job_123", "/v1/transcribe/job_123"},
        {"../account/export", "/v1/transcribe/..%2Faccount%2Fexport"},
        {"a b?c#d", "/v1/transcribe/a%20b%3Fc%23d"},
        {"%2e%2e", "/v1/transcribe/%252e%252e"},
        {"ü", "/v1/transcribe/%C3%BC"},
    };
    const auto api = client();
    for (const auto& [id, path] : encodedIds) {
        // The outcome is ignored here, as the URL is recorded whether or not "{}" decodes.
        transport->reply(200, "{}");
        settle(api.voiceJobStatus(id, "tok"));
        EXPECT_EQ(lastRequest().url, std::string("https://api.murla.test") + path) << id;
    }
    // Taken before the refused ids, for which no answer is queued: they have to fail before the
    // transport is reached.
    const std::size_t sent = transport->exchanges().size();
    // Encoding cannot help with these: dots are plain URL characters, so "." and ".." would still
    // be resolved as path steps, and an empty id would address the parent path.
    for (const char* id : {"", ".", ".."}) {
        EXPECT_EQ(settle(api.voiceJobStatus(id, "tok")), Case::invalidURL) << id;
        EXPECT_EQ(settle(api.putStyleProfile(id, StyleProfilePutRequest{}, "tok")),
                  Case::invalidURL)
            << id;
    }
    EXPECT_EQ(transport->exchanges().size(), sent) << "a refused id sends nothing";
}

// The same request and sessions go to a loopback client and to a remote one. The first passes the
// development values on, the second leaves them out and logs that it did, without the values.
TEST_F(MurlaAPIEndpointsTest, DevelopmentIdentitiesReachOnlyAnApiOnThisMachine) {
    CloudSessionRequest request{.devUnsafeUserID = Text("dev-secret-user")};
    CloudAuthSession devSession{.token = "dev-secret-token", .tokenType = "Bearer", .isDev = true};
    CloudAuthSession realSession{.token = "real-token", .tokenType = "Bearer"};

    const auto local = client("http://127.0.0.1:8787");
    transport->reply(200, "{}");
    settle(local.cloudSession(request, std::nullopt));
    EXPECT_EQ(toString(*lastRequest().body), R"({"dev_unsafe_user_id":"dev-secret-user"})");
    EXPECT_EQ(local.bearerTokenFor(devSession), "dev-secret-token");
    // The log gathers lines for the whole test, so this check must stay ahead of the remote calls,
    // which do add lines with this word.
    for (const auto& entry : logger.entries()) {
        EXPECT_EQ(entry.line.find("development"), std::string::npos);
    }

    const auto remote = client("https://api.murla.test");
    transport->reply(200, "{}");
    settle(remote.cloudSession(request, std::nullopt));
    EXPECT_EQ(toString(*lastRequest().body), "{}") << "dropped, not refused";
    CloudVoiceJobRequest job{.clientRequestID = "c", .devUnsafeUserID = Text("dev-secret-user")};
    transport->reply(200, "{}");
    settle(remote.createVoiceJob(job, "tok"));
    EXPECT_EQ(toString(*lastRequest().body).find("dev_unsafe_user_id"), std::string::npos);
    EXPECT_EQ(remote.bearerTokenFor(devSession), std::nullopt);
    EXPECT_EQ(remote.bearerTokenFor(realSession), "real-token");

    // Three remote uses dropped something: the session request, the voice job and the development
    // token. The real session passes and adds no line, so the count is 3.
    int drops = 0;
    for (const auto& entry : logger.entries()) {
        EXPECT_EQ(entry.line.find("dev-secret"), std::string::npos) << "a value reached the log";
        drops += entry.line.find("development") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(drops, 3);
}

// The keys are out of alphabetical order at both levels, and future_field and zeta stand for data
// that a saved file must not lose. The slashes in the URL show whether saving escapes them.
constexpr const char* kExportBody =
    "{\"exported_at\": \"2026-12-13T18:30:00Z\",\n"
    " \"user\": {\"id\": \"u1\", \"email\": \"a@b.test\", \"future_field\": 1},\n"
    " \"entitlements\": [], \"usage_counters\": [], \"voice_jobs\": [],\n"
    " \"style_profiles\": null,\n"
    " \"audit_events\": [{\"id\": \"e1\", \"action\": \"export\", \"target_type\": "
    "\"https://x.test/a/b\"}],\n"
    " \"zeta\": {\"b\": 2, \"a\": [1.5, \"x/y\"]}}";

// Follows one export from the answer through the decoded record to the file on disk.
TEST_F(MurlaAPIEndpointsTest, ExportKeepsTheRawBodyAndSavesItSortedWithPlainSlashes) {
    transport->reply(200, kExportBody);
    // The temporary client lives to the end of this statement, and value finishes the task within
    // it, so the task never outlasts its client.
    const AccountExportResponse document = value(client().exportAccount("tok"));
    EXPECT_EQ(document.sourceJSONData, toBytes(kExportBody));
    EXPECT_EQ(document.user.email, Text("a@b.test"));
    // The null decodes to an absent value, yet the saved file below still shows null because it is
    // made from the raw bytes.
    EXPECT_FALSE(document.styleProfiles);

    const auto path = dir / "export.json";
    writeAccountExportFile(RealFileSystem::shared(), path, document);
    const std::string saved = test::readFileForTest(path);
    // Keys are sorted at each depth, so a comes before b inside zeta, while array order is kept.
    // Empty arrays stay on one line, and the text ends with a newline.
    EXPECT_EQ(saved, R"({
  "audit_events": [
    {
      "action": "export",
      "id": "e1",
      "target_type": "https://x.test/a/b"
    }
  ],
  "entitlements": [],
  "exported_at": "2026-12-13T18:30:00Z",
  "style_profiles": null,
  "usage_counters": [],
  "user": {
    "email": "a@b.test",
    "future_field": 1,
    "id": "u1"
  },
  "voice_jobs": [],
  "zeta": {
    "a": [
      1.5,
      "x/y"
    ],
    "b": 2
  }
}
)");
    struct stat info {};
    // Fatal, because the mode bits mean nothing if stat failed.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // An export holds personal data, so the owner alone may read or write the file: the nine
    // permission bits must be exactly 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Without raw bytes the document's own encoding is saved, in the same form.
    AccountExportResponse made = document;
    // Without the raw bytes just the modelled fields can be written, which is why future_field
    // disappears from the output below.
    made.sourceJSONData.reset();
    EXPECT_EQ(accountExportFileData(made).back(), '\n');
    EXPECT_EQ(accountExportFileData(made).find("future_field"), std::string::npos);
    EXPECT_NE(accountExportFileData(made).find("\"https://x.test/a/b\""), std::string::npos);
    EXPECT_NE(made, document) << "the raw bytes take part in equality";

    transport->reply(500, R"({"error":{"message":"down"}})");
    EXPECT_EQ(settle(client().exportAccount("tok")), Case::httpStatus);
}

} // namespace
} // namespace murla
