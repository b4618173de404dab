/*
 * Guards a small JSON state file with an exclusive lock on a sibling file and gives callers the
 * steps to read it, replace it or set it aside. Callers run a body through withExclusiveLock,
 * which ends in runLocked, and call readState, writeState and moveStateAside only from inside that
 * body. A per-thread list of held lock paths turns a nested lock into an immediate error. The free
 * functions toJson and fromJson define the file's format, and the file system and clock come in
 * from outside.
 */
#include "app/account/MacCloudAuthCoordinationStore.hpp"

#include "base/FileLock.hpp"
#include "base/Json.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace murla {

namespace {

// Accepts the whole unsigned 64-bit range, because the generation may wrap or start at a random
// value. So 7 and 3.0 are read as 7 and 3, while -1, 3.5 and "7" are refused with an error on the
// member itself.
std::uint64_t readGeneration(const JsonReader& reader) {
    const JsonReader member = reader.at("generation");
    const OrderedJson& value = member.value();
    switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer:
        if (value.get<std::int64_t>() < 0) {
            member.fail("expected a non-negative integer");
        }
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
        // Whole numbers written as 3.0 are integers all the same.
        constexpr double kTwoTo64 = 18446744073709551616.0;
        const double number = value.get<double>();
        // The upper bound is exclusive: 2^64 itself does not fit, and converting it would be
        // undefined behaviour. The largest double below it, 2^64 - 2048, still fits.
        if (!std::isfinite(number) || number != std::trunc(number) || number < 0 ||
            number >= kTwoTo64) {
            member.fail("expected a non-negative integer");
        }
        return static_cast<std::uint64_t>(number);
    }
    default:
        member.fail("expected a non-negative integer");
    }
}

std::string errnoText(int error) {
    return std::string(std::strerror(error));
}

// Lock files this thread holds right now: a second lock on one of them from the same thread
// would wait for itself.
thread_local std::vector<std::filesystem::path> heldByThisThread;

} // namespace

// Unset optionals are left out instead of written as null, so a fresh signed-out state has just
// two keys: generation 0 and status "signedOut".
OrderedJson toJson(const MacCloudAuthCoordinationState& state) {
    OrderedJson json = OrderedJson::object();
    json["generation"] = state.generation;
    json["status"] = jsonEnum(state.status);
    if (state.leaseOwner) {
        json["leaseOwner"] = *state.leaseOwner;
    }
    if (state.leaseExpiry) {
        json["leaseExpiry"] = jsonIso8601(*state.leaseExpiry);
    }
    if (state.rotationID) {
        json["rotationID"] = *state.rotationID;
    }
    if (state.baseRefreshID) {
        json["baseRefreshID"] = *state.baseRefreshID;
    }
    return json;
}

// Fills the fields one by one, so a throw partway leaves the state half read; it must not be used
// then. Generation and status are required, the other four may be absent.
void fromJson(const JsonReader& reader, MacCloudAuthCoordinationState& state) {
    reader.expectObject();
    state.generation = readGeneration(reader);
    state.status = reader.requireEnum<MacCloudAuthCoordinationStatus>("status");
    state.leaseOwner = reader.optionalString("leaseOwner");
    state.leaseExpiry = reader.optionalIso8601("leaseExpiry");
    state.rotationID = reader.optionalString("rotationID");
    state.baseRefreshID = reader.optionalString("baseRefreshID");
}

// The text is built once here, so that what() can return a pointer that stays valid as long as the
// error object is unchanged.
MacCloudAuthCoordinationError::MacCloudAuthCoordinationError(Case errorCase, int error)
    : case_(errorCase), error_(error) {
    switch (case_) {
    case Case::couldNotOpenLock:
        message_ = "Could not open the cloud session lock file (" + errnoText(error) + ").";
        break;
    case Case::couldNotAcquireLock:
        message_ = "Could not lock the cloud session state (" + errnoText(error) + ").";
        break;
    }
}

// The two file paths are built from the member directoryURL_, not from the parameter, which has
// been moved from by then. This relies on directoryURL_ being declared before them in the class.
MacCloudAuthCoordinationStore::MacCloudAuthCoordinationStore(std::filesystem::path directoryURL,
                                                             FileSystem& fileSystem,
                                                             const Clock& clock)
    : directoryURL_(std::move(directoryURL)), stateURL_(directoryURL_ / kStateFileName),
      lockURL_(directoryURL_ / kLockFileName), fileSystem_(&fileSystem), clock_(&clock) {}

std::optional<MacCloudAuthCoordinationStore>
MacCloudAuthCoordinationStore::applicationSupport(const AppPaths& paths) {
    // A relative folder would depend on each process's working directory, so two copies could lock
    // and read different files.
    if (paths.dataHome.empty() || !paths.dataHome.is_absolute()) {
        return std::nullopt;
    }
    return MacCloudAuthCoordinationStore(paths.dataHome / kApplicationId / kFolderName);
}

std::optional<MacCloudAuthCoordinationStore> MacCloudAuthCoordinationStore::applicationSupport() {
    try {
        return applicationSupport(AppPaths::fromEnvironment());
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

void MacCloudAuthCoordinationStore::runLocked(const std::function<void()>& body) const {
    // The comparison is by path, not by object, so a second store on the same folder path is
    // caught as well when this thread already holds the lock.
    if (std::find(heldByThisThread.begin(), heldByThisThread.end(), lockURL_) !=
        heldByThisThread.end()) {
        throw MacCloudAuthCoordinationError(
            MacCloudAuthCoordinationError::Case::couldNotAcquireLock, EDEADLK);
    }
    // The folder has to exist before the lock file can be opened in it.
    fileSystem_->createDirectories(directoryURL_, 0700);
    std::optional<FileLock> lock;
    try {
        lock.emplace(lockURL_);
    } catch (const FileLockError& error) {
        throw MacCloudAuthCoordinationError(
            error.stage() == FileLockError::Stage::open
                ? MacCloudAuthCoordinationError::Case::couldNotOpenLock
                : MacCloudAuthCoordinationError::Case::couldNotAcquireLock,
            error.code().value());
    }
    heldByThisThread.push_back(lockURL_);
    // Declared after the lock, so on return or throw the path leaves the list first and the lock
    // is released afterwards. Without this entry being removed, every later lock from this thread
    // would fail with EDEADLK.
    struct Release {
        const std::filesystem::path& lockURL;
        ~Release() {
            const auto held = std::find(heldByThisThread.begin(), heldByThisThread.end(), lockURL);
            if (held != heldByThisThread.end()) {
                heldByThisThread.erase(held);
            }
        }
    } release{lockURL_};
    body();
}

std::optional<MacCloudAuthCoordinationState> MacCloudAuthCoordinationStore::readState() const {
    if (!fileSystem_->exists(stateURL_)) {
        return std::nullopt;
    }
    return decodeJson<MacCloudAuthCoordinationState>(fileSystem_->readFile(stateURL_));
}

void MacCloudAuthCoordinationStore::writeState(const MacCloudAuthCoordinationState& state) const {
    // The JSON is complete before the write begins, so an encoding error leaves the previous file
    // as it was.
    fileSystem_->writeAtomic(stateURL_, encodeJson(toJson(state)), 0600);
}

std::filesystem::path MacCloudAuthCoordinationStore::moveStateAside() const {
    std::string stamp = formatIso8601(clock_->now());
    std::erase(stamp, ':');
    std::erase(stamp, '-');
    std::filesystem::path aside = stateURL_;
    aside += ".corrupt-" + stamp;
    // Two bad files within one second keep both.
    for (int n = 2; fileSystem_->exists(aside); ++n) {
        aside = stateURL_;
        aside += ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    fileSystem_->rename(stateURL_, aside);
    return aside;
}

} // namespace murla
