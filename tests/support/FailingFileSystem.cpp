/*
 * Mutating, reading and listing calls pass through check() before they reach the wrapped file
 * system. There the operation's action runs first, then the call is counted, then the registered
 * failures are searched and a match throws. Failures, counts and actions share one mutex, so a
 * test can change them while other threads make calls.
 */
#include "support/FailingFileSystem.hpp"

#include <system_error>

namespace murla {

namespace fs = std::filesystem;

// Failures add up and stay active for every matching call until clearFailures(); the first match
// in order of registration supplies the error code.
void FailingFileSystem::failOperation(FileOperation operation, std::string pathFragment,
                                      int error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(Failure{operation, std::move(pathFragment), error});
}

// Call counts and actions are left as they are.
void FailingFileSystem::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

int FailingFileSystem::callCount(FileOperation operation) const {
    std::lock_guard lock(mutex_);
    return counts_.at(static_cast<std::size_t>(operation));
}

// Each operation has one slot, so a new action replaces the earlier one.
void FailingFileSystem::beforeOperation(FileOperation operation,
                                        std::function<void(const fs::path&)> action) {
    std::lock_guard lock(mutex_);
    actions_.at(static_cast<std::size_t>(operation)) = std::move(action);
}

void FailingFileSystem::check(FileOperation operation, const fs::path& path,
                              const fs::path& other) {
    std::function<void(const fs::path&)> action;
    {
        std::lock_guard lock(mutex_);
        // The action is copied out so that it runs unlocked: it may block or call back into this
        // object without a deadlock. A failure it registers already applies to the current call,
        // since the failures are read afterwards.
        action = actions_.at(static_cast<std::size_t>(operation));
    }
    if (action) {
        action(path);
    }
    std::lock_guard lock(mutex_);
    ++counts_.at(static_cast<std::size_t>(operation));
    // Only the last path component is searched: for `store/manifest.json`, "manifest" matches and
    // "store" does not. The empty `other` of single-path operations matches no fragment.
    const auto matches = [](const fs::path& candidate, const std::string& fragment) {
        return !candidate.empty() &&
               candidate.filename().string().find(fragment) != std::string::npos;
    };
    for (const Failure& failure : failures_) {
        if (failure.operation == operation &&
            (failure.pathFragment.empty() || matches(path, failure.pathFragment) ||
             matches(other, failure.pathFragment))) {
            // The generic category lets callers compare the code with std::errc, so EIO equals
            // std::errc::io_error. The message names `path` even when `other` matched.
            throw std::system_error(failure.error, std::generic_category(),
                                    "injected failure for " + path.string());
        }
    }
}

std::string FailingFileSystem::readFile(const fs::path& path) {
    check(FileOperation::readFile, path);
    return inner_.readFile(path);
}

void FailingFileSystem::writeAtomic(const fs::path& path, std::string_view contents, mode_t mode) {
    check(FileOperation::writeAtomic, path);
    inner_.writeAtomic(path, contents, mode);
}

void FailingFileSystem::createDirectories(const fs::path& path, mode_t mode) {
    check(FileOperation::createDirectories, path);
    inner_.createDirectories(path, mode);
}

void FailingFileSystem::rename(const fs::path& from, const fs::path& to) {
    // Both paths are passed, so a fragment can pick out the call by its source or its target name.
    check(FileOperation::rename, from, to);
    inner_.rename(from, to);
}

void FailingFileSystem::move(const fs::path& from, const fs::path& to) {
    check(FileOperation::move, from, to);
    inner_.move(from, to);
}

void FailingFileSystem::copyFile(const fs::path& from, const fs::path& to) {
    check(FileOperation::copy, from, to);
    inner_.copyFile(from, to);
}

bool FailingFileSystem::remove(const fs::path& path) {
    check(FileOperation::remove, path);
    return inner_.remove(path);
}

void FailingFileSystem::removeAll(const fs::path& path) {
    check(FileOperation::removeAll, path);
    inner_.removeAll(path);
}

std::vector<fs::path> FailingFileSystem::listDirectory(const fs::path& path) {
    check(FileOperation::listDirectory, path);
    return inner_.listDirectory(path);
}

void FailingFileSystem::setPermissions(const fs::path& path, mode_t mode) {
    check(FileOperation::setPermissions, path);
    inner_.setPermissions(path, mode);
}

} // namespace murla
