// The rewrite history: every assembled preview recorded, listed, exported and cleared, with all
// file work on the blocking executor.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateHelpers.hpp"
#include "app/state/StateInternals.hpp"

#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace murla {

namespace {

namespace fs = std::filesystem;

bool isLeftoverExportName(const std::string& name) {
    constexpr std::string_view prefix = "Murla-History-";
    constexpr std::string_view extension = ".zip";
    return name.size() > prefix.size() + extension.size() - 1 && name.starts_with(prefix) &&
           name.ends_with(extension);
}

// A folder PrivateTempDir made for us and that holds exactly one export file, nothing else.
std::optional<fs::path> leftoverExport(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (name.size() != std::string_view("murla-XXXXXX").size() || !name.starts_with("murla-")) {
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return std::nullopt;
    }
    std::optional<fs::path> only;
    for (const auto& entry : entries) {
        if (only) {
            return std::nullopt;
        }
        only = entry.path();
    }
    if (!only || !isLeftoverExportName(only->filename().string())) {
        return std::nullopt;
    }
    if (::lstat(only->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return only;
}

} // namespace

Task<std::vector<RewriteHistoryEntry>>
MurlaAppState::rewriteHistoryEntries(RewriteHistoryPeriod period) {
    const Timestamp now = services.currentDate();
    auto store = internals_->rewriteHistoryStore;
    auto load = [&store, period, now] { return store->load(period, now); };
    co_return co_await runBlocking(blockingExecutor(), load);
}

Task<std::shared_ptr<RewriteHistoryExportFile>>
MurlaAppState::makeRewriteHistoryArchive(RewriteHistoryPeriod period) {
    const Timestamp exportedAt = services.currentDate();
    auto store = internals_->rewriteHistoryStore;
    const AppPaths exportPaths = paths();
    auto make = [&store, &exportPaths, period, exportedAt] {
        const auto entries = store->load(period, exportedAt);
        const Bytes archive =
            RewriteHistoryArchiveBuilder::makeArchive(entries, period, exportedAt);
        return std::make_shared<RewriteHistoryExportFile>(
            exportPaths, RewriteHistoryArchiveBuilder::fileName(exportedAt), archive);
    };
    co_return co_await runBlocking(blockingExecutor(), make);
}

Task<void> MurlaAppState::clearRewriteHistory() {
    auto store = internals_->rewriteHistoryStore;
    const AppPaths exportPaths = paths();
    auto clear = [&store, &exportPaths] {
        store->clear();
        purgeRewriteHistoryTemporaryFiles(exportPaths);
    };
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    co_await runBlocking(blockingExecutor(), clear);
    if (auto self = weakSelf.lock()) {
        rewriteHistoryRevision.set(rewriteHistoryRevision.value() + 1);
    }
}

// Copies the export to `destination` (none: the user cancelled) through a temporary file
// beside it, so a failed copy leaves a file already there intact; the export is released on
// every path. Copy errors pass.
Task<void> MurlaAppState::exportRewriteHistory(std::shared_ptr<RewriteHistoryExportFile> archive,
                                               std::optional<std::filesystem::path> destination,
                                               FileSystem& fileSystem) {
    // The export goes with the last reference, which the work below drops on every path, so
    // its folder is removed off the main thread.
    auto copy = [&archive, &destination, &fileSystem] {
        auto release = std::move(archive);
        if (!destination || !release) {
            return;
        }
        const std::string contents = fileSystem.readFile(release->path());
        fileSystem.writeAtomic(*destination, contents, 0600);
    };
    co_await runBlocking(blockingExecutor(), copy);
}

void purgeRewriteHistoryTemporaryFiles(const AppPaths& paths) {
    const fs::path parent = paths.runtimeDir ? *paths.runtimeDir : paths.tempDir;
    std::error_code error;
    fs::directory_iterator folders(parent, error);
    if (error) {
        return;
    }
    for (const auto& folder : folders) {
        if (const auto file = leftoverExport(folder.path())) {
            std::error_code ignored;
            fs::remove(*file, ignored);
            fs::remove(folder.path(), ignored);
        }
    }
}

} // namespace murla
