// A preferences domain file. Promises: a file that loads fails only with PreferencesError; the
// domain it loads writes back (on the next change) to a file that loads to the same values.

#include "FuzzTarget.hpp"

#include "base/Preferences.hpp"

#include <map>

namespace {

constexpr std::string_view kProbeKey = "fuzz.probe";

std::map<std::string, murla::PreferenceValue> allValues(const murla::Preferences& domain) {
    std::map<std::string, murla::PreferenceValue> values;
    for (const auto& key : domain.keys()) {
        values.emplace(key, *domain.value(key));
    }
    return values;
}

} // namespace

MURLA_FUZZ_TARGET(Preferences) {
    using murla::fuzz::require;
    const auto file = murla::fuzz::scratchPath("preferences/domain.json");
    murla::fuzz::writeScratchFile(file, murla::fuzz::asText(data));
    auto& fileSystem = murla::RealFileSystem::shared();

    std::map<std::string, murla::PreferenceValue> loaded;
    try {
        murla::FilePreferences domain(fileSystem, file);
        loaded = allValues(domain);
    } catch (const murla::PreferencesError&) {
        return;
    }
    {
        murla::FilePreferences domain(fileSystem, file);
        // A change writes the whole domain; removing the probe again leaves the loaded values.
        domain.set(kProbeKey, true);
        domain.remove(kProbeKey);
    }
    loaded.erase(std::string(kProbeKey));
    const murla::FilePreferences reloaded(fileSystem, file);
    require(allValues(reloaded) == loaded, "a rewritten domain loads to the same values");
}
