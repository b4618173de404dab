#pragma once

// A real editor from the distribution (mousepad), started on a file of ours inside
// scripts/test-desktop and stopped at the end. Its settings, autosaves and caches live beside the
// file: an earlier run's autosave would make it offer a restore instead of showing the file.

#include <sys/types.h>

#include <filesystem>

namespace murla::test {

class DesktopEditor {
public:
    static constexpr const char* kPath = "/usr/bin/mousepad";

    explicit DesktopEditor(const std::filesystem::path& file);
    ~DesktopEditor();
    DesktopEditor(const DesktopEditor&) = delete;
    DesktopEditor& operator=(const DesktopEditor&) = delete;

    // 0 when the editor could not be started.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

} // namespace murla::test
