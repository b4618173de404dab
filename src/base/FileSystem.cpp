/*
 * Does file work directly on POSIX calls and turns their failures into std::system_error.
 * Replacing and copying share one path: replaceAtomically gets a locked, hidden temp file from
 * createTempBeside, lets a callback fill it and renames it over the target. The lock on that temp
 * file is the agreement between writers and removeAbandonedTemps, which deletes a temp only when
 * its lock is free. Queries go through lstatOf and report a failed lookup as absence.
 * PrivateTempDir stands apart: it writes its files in place, inside a folder that lasts as long as
 * the object.
 */
#include "base/FileSystem.hpp"

#include "base/Crypto.hpp"
#include "base/FileWorkCheck.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace murla {

namespace fs = std::filesystem;

namespace {

// The error number comes in as an argument so that cleanup made before the throw, such as an
// unlink, cannot change what is reported.
[[noreturn]] void throwErrno(int error, std::string_view what, const fs::path& path) {
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " " + path.string());
}

// Sole owner of a descriptor. A value of -1 means it owns nothing, so the result of a failed open
// can be stored directly and tested through get().
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The source is left at -1. Otherwise both destructors would close the same number, which
    // might by then belong to another open file.
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&&) = delete;

    int get() const { return fd_; }
    // close(2) can report a failed write-back; callers that care go through here.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// A bare name such as "notes.txt" has an empty parent, which open and opendir would reject, so "."
// takes its place.
fs::path folderOf(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// write(2) may accept fewer bytes than asked. If 4 of 10 bytes are taken, the loop drops those 4
// and goes on with the remaining 6.
void writeAll(int fd, std::string_view data, const fs::path& path) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(errno, "cannot write", path);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads up to `buffer.size()` bytes, retrying on EINTR; returns 0 at end of file.
std::size_t readSome(int fd, std::string& buffer, const fs::path& path) {
    // The buffer keeps its full size, so only the returned number of bytes at its start is valid.
    // It must not be empty, because a zero-length read looks like end of file.
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throwErrno(errno, "cannot read", path);
        }
    }
}

// Must stay even: createTempBeside draws half this many random bytes and writes two digits for
// each.
constexpr std::size_t kTempTagLength = 12; // hex digits

// ".<name>.<tag>.tmp": hidden, and recognisable as a temp of exactly this target.
bool isTempNameOf(std::string_view candidate, std::string_view targetName) {
    // For the target "a.json" this is 1 + 6 + 1 = 8, so the tag fills positions 8 to 19 and the
    // whole name has 8 + 12 + 4 = 24 characters.
    const std::size_t prefix = 1 + targetName.size() + 1;
    const std::string_view suffix = ".tmp";
    // The length is compared first, which keeps the positions used by the later tests in range.
    if (candidate.size() != prefix + kTempTagLength + suffix.size() ||
        !candidate.starts_with(".") || candidate.substr(1, targetName.size()) != targetName ||
        candidate[prefix - 1] != '.' || !candidate.ends_with(suffix)) {
        return false;
    }
    const std::string_view tag = candidate.substr(prefix, kTempTagLength);
    // The digit test spares a file that merely has the right shape: ".a.json.holidayphoto.tmp" has
    // a 12-character tag, but "h" is no hex digit.
    return std::all_of(tag.begin(), tag.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A new, hidden file beside `target`, created exclusively with `mode` so it is never readable
// by others, not even for a moment. Its writer holds an flock on it until the file is renamed or
// removed, which tells a live write from one whose process died (see removeAbandonedTemps).
std::pair<UniqueFd, fs::path> createTempBeside(const fs::path& target, mode_t mode) {
    const fs::path folder = folderOf(target);
    for (int attempt = 0;; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += '.';
        name += hexEncode(crypto::randomBytes(kTempTagLength / 2));
        name += ".tmp";
        fs::path temp = folder / name;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            // Owned from here on, so the descriptor is also closed when this attempt is given up
            // and the loop tries a new name.
            UniqueFd file(fd);
            struct stat info {};
            // The link count is read after the lock is taken. A cleaner unlinks only while it
            // holds the lock, so once this writer has it, a count above zero means the name will
            // stay.
            if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0) {
                const int error = errno;
                ::unlink(temp.c_str());
                throwErrno(error, "cannot lock a temporary file beside", target);
            }
            // A cleaner may have taken the fresh file for an abandoned one before the lock.
            if (info.st_nlink > 0) {
                // Moving the descriptor out keeps it open, and with it the lock.
                return {std::move(file), std::move(temp)};
            }
        } else if (errno != EEXIST) {
            throwErrno(errno, "cannot create a temporary file beside", target);
        }
        // A name already taken and a file lost to a cleaner both use up an attempt. The ninth
        // failure (attempt 8) ends the loop.
        if (attempt >= 8) {
            throwErrno(EEXIST, "cannot create a temporary file beside", target);
        }
    }
}

// Makes a finished rename durable. The rename is already the point of no return, so a folder
// that cannot be synced (some file systems refuse fsync on folders) does not turn a completed
// write into a reported failure.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

enum class Durability { synced, unsynced };

// Fills a fresh temp file beside `target` through `fill`, syncs it (unless told not to) and renames
// it over `target`. On any failure the temp file is removed and `target` is untouched.
template <class Fill>
void replaceAtomically(const fs::path& target, mode_t mode, Fill&& fill,
                       Durability durability = Durability::synced) {
    // Outside the try block, since a failure here leaves no temp path to remove. The descriptor
    // outlives the block, so the lock is held until after the rename.
    auto [fd, temp] = createTempBeside(target, mode);
    try {
        fill(fd.get(), temp);
        // Synced before the rename. In the other order, a crash could leave the target's name on a
        // file whose data never reached the disk.
        if (durability == Durability::synced && ::fsync(fd.get()) != 0) {
            throwErrno(errno, "cannot sync", temp);
        }
        // Renamed before the close, which drops the lock that marks the temp as in use; the
        // fsync above has already reported any failed write-back.
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throwErrno(errno, "cannot replace", target);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (durability == Durability::synced) {
        syncFolder(folderOf(target));
    }
}

// Any failure, not only a missing path, gives nullopt. A final symbolic link is described itself,
// not what it points to.
std::optional<struct stat> lstatOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

} // namespace

// ---- RealFileSystem ---------------------------------------------------------------------------

void RealFileSystem::removeAbandonedTemps(const fs::path& path) {
    checkFileWorkOffMainThread("RealFileSystem::removeAbandonedTemps");
    const fs::path folder = folderOf(path);
    const std::string targetName = path.filename().string();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    // Names are gathered first and deleted after the listing is closed, so the folder does not
    // change under readdir.
    std::vector<fs::path> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTempNameOf(entry->d_name, targetName)) {
            candidates.push_back(folder / entry->d_name);
        }
    }
    ::closedir(listing);
    for (const auto& temp : candidates) {
        // Closed at the end of each round, which also drops the lock. If the writer renames its
        // temp between this open and the lock, the old name is gone and the unlink does nothing.
        const UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // A writer holds the lock for as long as it lives; a free lock means nobody will rename
        // this file any more.
        if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(temp.c_str());
        }
    }
}

std::string RealFileSystem::readFile(const fs::path& path) {
    // O_NOFOLLOW covers only the last part of the path; links among the parent folders are still
    // followed.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        throwErrno(errno, "cannot open", path);
    }
    std::string contents;
    struct stat info {};
    // The size only saves reallocations. The loop below reads to end of file, so a file that grows
    // meanwhile is still read on.
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::string buffer(1 << 16, '\0');
    while (std::size_t got = readSome(fd.get(), buffer, path)) {
        contents.append(buffer.data(), got);
    }
    return contents;
}

void RealFileSystem::writeAtomic(const fs::path& path, std::string_view contents, mode_t mode) {
    // Contents of exactly kLargeFileWrite bytes still pass without the thread check.
    if (contents.size() > kLargeFileWrite) {
        checkFileWorkOffMainThread("RealFileSystem::writeAtomic");
    }
    // rename works on the name, so a symbolic link at `path` is itself replaced and the file it
    // points to stays as it was.
    replaceAtomically(path, mode,
                      [&](int fd, const fs::path& temp) { writeAll(fd, contents, temp); });
}

void RealFileSystem::replaceWithoutSync(const fs::path& path, std::string_view contents,
                                        mode_t mode) {
    replaceAtomically(
        path, mode, [&](int fd, const fs::path& temp) { writeAll(fd, contents, temp); },
        Durability::unsynced);
}

void RealFileSystem::createDirectories(const fs::path& path, mode_t mode) {
    // Grows one part at a time: "/a/b" is visited as "/", "/a" and "/a/b", so each parent exists
    // before its child is made.
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        // These parts are never created, and a trailing slash yields an empty one. They still join
        // the prefix, so later parts resolve through them.
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        struct stat info {};
        // stat follows links, so a link to a folder counts as an existing folder.
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throwErrno(ENOTDIR, "not a folder:", prefix);
            }
            continue;
        }
        // EEXIST is accepted because another process may create the folder between the stat and
        // this call.
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            throwErrno(errno, "cannot create folder", prefix);
        }
    }
}

void RealFileSystem::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throwErrno(errno, "cannot rename " + from.string() + " to", to);
    }
}

void RealFileSystem::move(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return;
    }
    // Only a move across file systems is worth a copy; other errors would not be cured by one.
    if (errno != EXDEV) {
        throwErrno(errno, "cannot move " + from.string() + " to", to);
    }
    moveByCopy(from, to);
}

void RealFileSystem::moveByCopy(const fs::path& from, const fs::path& to) {
    shared().copyFile(from, to);
    // Until the source is gone the data exists twice, never zero times.
    if (::unlink(from.c_str()) != 0) {
        // At this point `to` is already complete and `from` still exists, so the exception does
        // not mean that data was lost.
        throwErrno(errno, "moved, but cannot remove", from);
    }
}

void RealFileSystem::copyFile(const fs::path& from, const fs::path& to) {
    // Unlike readFile, this follows a link at `from` and copies the file behind it.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        throwErrno(errno, "cannot open", from);
    }
    struct stat info {};
    // Inspects the open descriptor rather than the path, so the type and mode belong to the very
    // file being read even if the path is replaced meanwhile.
    if (::fstat(source.get(), &info) != 0) {
        throwErrno(errno, "cannot inspect", from);
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder can be opened read-only, so it gets this far and is turned away here.
        throwErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "not a regular file:", from);
    }
    // The mask drops the file type bits: 0100644 becomes 0644.
    replaceAtomically(to, info.st_mode & 07777, [&](int fd, const fs::path& temp) {
        std::string buffer(1 << 20, '\0');
        while (std::size_t got = readSome(source.get(), buffer, from)) {
            writeAll(fd, std::string_view(buffer.data(), got), temp);
        }
    });
}

bool RealFileSystem::remove(const fs::path& path) {
    if (std::remove(path.c_str()) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    throwErrno(errno, "cannot remove", path);
}

void RealFileSystem::removeAll(const fs::path& path) {
    checkFileWorkOffMainThread("RealFileSystem::removeAll");
    std::error_code error;
    // A missing path is no error for remove_all, so nothing is thrown for it.
    fs::remove_all(path, error);
    if (error) {
        throw std::system_error(error, "cannot remove " + path.string());
    }
}

std::vector<fs::path> RealFileSystem::listDirectory(const fs::path& path) {
    checkFileWorkOffMainThread("RealFileSystem::listDirectory");
    std::error_code error;
    std::vector<fs::path> entries;
    // An error while opening or advancing ends the loop and is thrown below, so a partial listing
    // is never returned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        throw std::system_error(error, "cannot list " + path.string());
    }
    // Folder order is unspecified; sorting gives callers a repeatable one.
    std::sort(entries.begin(), entries.end());
    return entries;
}

void RealFileSystem::setPermissions(const fs::path& path, mode_t mode) {
    // chmod follows a symbolic link, whereas permissions() reports on the link itself.
    if (::chmod(path.c_str(), mode) != 0) {
        throwErrno(errno, "cannot change permissions of", path);
    }
}

bool RealFileSystem::exists(const fs::path& path) {
    // A dangling link therefore counts as existing.
    return lstatOf(path).has_value();
}

bool RealFileSystem::isDirectory(const fs::path& path) {
    auto info = lstatOf(path);
    return info && S_ISDIR(info->st_mode);
}

bool RealFileSystem::isRegularFile(const fs::path& path) {
    auto info = lstatOf(path);
    return info && S_ISREG(info->st_mode);
}

bool RealFileSystem::isSymlink(const fs::path& path) {
    auto info = lstatOf(path);
    return info && S_ISLNK(info->st_mode);
}

std::optional<std::uint64_t> RealFileSystem::fileSize(const fs::path& path) {
    auto info = lstatOf(path);
    if (!info) {
        return std::nullopt;
    }
    // For a symbolic link this is the length of the path stored in it, not the size of the file
    // behind it.
    return static_cast<std::uint64_t>(info->st_size);
}

std::optional<mode_t> RealFileSystem::permissions(const fs::path& path) {
    auto info = lstatOf(path);
    if (!info) {
        return std::nullopt;
    }
    return info->st_mode & 07777;
}

RealFileSystem& RealFileSystem::shared() {
    // Built on the first call, which the language makes thread-safe. The class has no data
    // members, so threads share no state through it.
    static RealFileSystem fileSystem;
    return fileSystem;
}

// ---- PrivateTempDir ---------------------------------------------------------------------------

PrivateTempDir::PrivateTempDir(const std::optional<fs::path>& runtimeDir, const fs::path& tempDir) {
    const fs::path parent = runtimeDir ? *runtimeDir : tempDir;
    RealFileSystem::shared().createDirectories(parent, 0700);
    // mkdtemp creates the folder 0700 under a name nobody could have prepared for us.
    std::string pattern = (parent / "murla-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string, and
    // `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throwErrno(errno, "cannot create a private folder in", parent);
    }
    path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() {
    // Errors are swallowed because an exception leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path PrivateTempDir::createFile(std::string_view name, std::string_view contents) {
    // A slash or ".." could lead out of the folder, and a zero byte would cut the name short in
    // c_str(), creating a different file from the one asked for.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("a private work file needs a plain file name");
    }
    const fs::path path = path_ / std::string(name);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        throwErrno(errno, "cannot create", path);
    }
    writeAll(fd.get(), contents, path);
    // close() gives up the descriptor before calling close(2), so the throw below does not close
    // it a second time.
    if (fd.close() != 0) {
        throwErrno(errno, "cannot close", path);
    }
    return path;
}

} // namespace murla
