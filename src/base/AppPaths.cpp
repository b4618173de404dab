/*
 * Turns environment variables, or one given root, into the set of base folders, treating a
 * variable that is unset, empty or relative as absent before any default applies.
 */
#include "base/AppPaths.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace murla {

namespace {

// The XDG base directory rules ignore relative values, and so do we: a relative folder would
// land wherever the process happened to start.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is refused here too, its first character being the terminator.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::filesystem::path xdgFolder(const char* variable, const char* homeRelative,
                                const std::optional<std::filesystem::path>& home) {
    if (auto value = absoluteVariable(variable)) {
        return *value;
    }
    // A missing home matters only at this point: with all three XDG variables absolute, $HOME is
    // not needed.
    if (!home) {
        throw std::runtime_error(std::string("neither $") + variable +
                                 " nor $HOME is set to an absolute folder");
    }
    // With HOME=/home/ada and XDG_CACHE_HOME=cache, the relative value is dropped and this gives
    // /home/ada/.cache.
    return *home / homeRelative;
}

} // namespace

AppPaths AppPaths::fromEnvironment() {
    const auto home = absoluteVariable("HOME");
    AppPaths paths;
    paths.dataHome = xdgFolder("XDG_DATA_HOME", ".local/share", home);
    paths.cacheHome = xdgFolder("XDG_CACHE_HOME", ".cache", home);
    paths.configHome = xdgFolder("XDG_CONFIG_HOME", ".config", home);
    // Neither a default nor a throw here: without an absolute value the field stays nullopt.
    paths.runtimeDir = absoluteVariable("XDG_RUNTIME_DIR");
    paths.tempDir = absoluteVariable("TMPDIR").value_or("/tmp");
    return paths;
}

AppPaths AppPaths::underRoot(const std::filesystem::path& root) {
    AppPaths paths;
    paths.dataHome = root / "data";
    paths.cacheHome = root / "cache";
    paths.configHome = root / "config";
    paths.runtimeDir = root / "runtime";
    paths.tempDir = root / "tmp";
    return paths;
}

} // namespace murla
