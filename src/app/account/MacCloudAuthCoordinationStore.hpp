#pragma once

// The small state file that every running copy of the application shares to agree on the stored
// cloud session: whether it is signed in, which refresh token the stored session rests on, and who
// holds the short refresh lease. Every read and write of that file, and of the session in the
// secret store, happens under one exclusive flock on a sibling lock file.
//
// Files, in `$XDG_DATA_HOME/app.murla.Murla/cloud-auth/` (0700):
//   "cloud-auth-state.json"  0600, compact JSON, replaced atomically
//   "cloud-auth-state.lock"  0600, empty; only ever locked, never written or removed
//
// Blocking: withExclusiveLock waits for as long as another process holds the lock; callers on the
// main thread hop to the blocking executor first.

#include "base/AppPaths.hpp"
#include "base/Clock.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace murla {

enum class MacCloudAuthCoordinationStatus { signedOut, signedIn };

template <> struct EnumTable<MacCloudAuthCoordinationStatus> {
    static constexpr std::array entries{
        EnumEntry{MacCloudAuthCoordinationStatus::signedOut, "signedOut"},
        EnumEntry{MacCloudAuthCoordinationStatus::signedIn, "signedIn"},
    };
};

struct MacCloudAuthCoordinationState {
    // Identity of the stored session; raised (wrapping) whenever that identity changes, never by
    // a successful refresh.
    std::uint64_t generation = 0;
    MacCloudAuthCoordinationStatus status = MacCloudAuthCoordinationStatus::signedOut;
    std::optional<std::string> leaseOwner{};
    std::optional<Timestamp> leaseExpiry{};
    // Sent by the refresh that holds (or last held) the lease; kept across a retryable failure so
    // the next attempt on the same refresh token sends the same id.
    std::optional<std::string> rotationID{};
    // Stable id of the refresh token of the session in the secret store.
    std::optional<std::string> baseRefreshID{};

    bool operator==(const MacCloudAuthCoordinationState&) const = default;
};

OrderedJson toJson(const MacCloudAuthCoordinationState& state);
void fromJson(const JsonReader& reader, MacCloudAuthCoordinationState& state);

class MacCloudAuthCoordinationError : public std::exception {
public:
    enum class Case { couldNotOpenLock, couldNotAcquireLock };

    MacCloudAuthCoordinationError(Case errorCase, int error);

    Case errorCase() const { return case_; }
    // errno right after the failing call.
    int error() const { return error_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const MacCloudAuthCoordinationError& other) const {
        return case_ == other.case_ && error_ == other.error_;
    }

private:
    Case case_;
    int error_;
    std::string message_;
};

class MacCloudAuthCoordinationStore final {
public:
    static constexpr std::string_view kFolderName = "cloud-auth";
    static constexpr std::string_view kStateFileName = "cloud-auth-state.json";
    static constexpr std::string_view kLockFileName = "cloud-auth-state.lock";

    // Touches no file. The clock gives lease times and the stamp of a state file set aside. The
    // operations change the shared files, never the object, so a const store serves them all.
    explicit MacCloudAuthCoordinationStore(std::filesystem::path directoryURL,
                                           FileSystem& fileSystem = RealFileSystem::shared(),
                                           const Clock& clock = SystemClock::shared());

    // The store under the application's data folder, or none when no data folder is known.
    static std::optional<MacCloudAuthCoordinationStore> applicationSupport(const AppPaths& paths);
    // As above with the folders of the environment; none when they cannot be resolved.
    static std::optional<MacCloudAuthCoordinationStore> applicationSupport();

    const std::filesystem::path& directoryURL() const { return directoryURL_; }
    const std::filesystem::path& stateURL() const { return stateURL_; }
    const std::filesystem::path& lockURL() const { return lockURL_; }
    const Clock& clock() const { return *clock_; }

    // Runs `body` holding the exclusive lock and returns its result; the lock is released whether
    // the body returns or throws. Creating the folder fails with the file system's error, the lock
    // with MacCloudAuthCoordinationError. A body must not lock again: the lock belongs to the
    // open descriptor, so the inner call would wait for the outer one forever; it fails at once
    // with couldNotAcquireLock(EDEADLK) instead.
    template <class Body> auto withExclusiveLock(Body&& body) const -> std::invoke_result_t<Body&> {
        using Result = std::invoke_result_t<Body&>;
        if constexpr (std::is_void_v<Result>) {
            runLocked([&] { body(); });
        } else {
            std::optional<Result> result;
            runLocked([&] { result.emplace(body()); });
            return std::move(*result);
        }
    }

    // None when the state file does not exist; read and decoding errors are thrown as they are.
    // Call only under the lock.
    std::optional<MacCloudAuthCoordinationState> readState() const;
    // Encodes and replaces the state file atomically. Call only under the lock.
    void writeState(const MacCloudAuthCoordinationState& state) const;
    // Renames an unreadable state file to "cloud-auth-state.json.corrupt-<UTC time>" and returns
    // the new path. Call only under the lock.
    std::filesystem::path moveStateAside() const;

private:
    void runLocked(const std::function<void()>& body) const;

    std::filesystem::path directoryURL_;
    std::filesystem::path stateURL_;
    std::filesystem::path lockURL_;
    FileSystem* fileSystem_;
    const Clock* clock_;
};

} // namespace murla
