#pragma once

// Every folder the application uses, resolved once. Stores take an AppPaths value (never read the
// environment themselves), so tests point everything at a temporary folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace murla {

inline constexpr std::string_view kApplicationId = "app.murla.Murla";

struct AppPaths {
    // "Application Support": $XDG_DATA_HOME, default ~/.local/share.
    std::filesystem::path dataHome;
    // "Caches": $XDG_CACHE_HOME, default ~/.cache.
    std::filesystem::path cacheHome;
    // $XDG_CONFIG_HOME, default ~/.config.
    std::filesystem::path configHome;
    // $XDG_RUNTIME_DIR when set; private work folders go there first.
    std::optional<std::filesystem::path> runtimeDir;
    // Parent of private work folders when there is no runtime folder ($TMPDIR, default /tmp).
    std::filesystem::path tempDir;

    // From the XDG variables and $HOME. Throws std::runtime_error when neither $HOME nor the
    // XDG variable of a folder is set (there is no fall-back to the shared temporary folder).
    static AppPaths fromEnvironment();
    // Every folder under `root` (data/, cache/, config/, runtime/, tmp/), for tests.
    static AppPaths underRoot(const std::filesystem::path& root);

    // $XDG_DATA_HOME/Murla: the product's own folder of user data.
    std::filesystem::path applicationDataDir() const { return dataHome / "Murla"; }
    // $XDG_CACHE_HOME/app.murla.Murla
    std::filesystem::path applicationCacheDir() const { return cacheHome / kApplicationId; }
    // $XDG_CONFIG_HOME/app.murla.Murla: preference domains.
    std::filesystem::path preferencesDir() const { return configHome / kApplicationId; }

    bool operator==(const AppPaths&) const = default;
};

} // namespace murla
