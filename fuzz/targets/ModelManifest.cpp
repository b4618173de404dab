// The model manifest, read through the model store. Promises: reading fails only with
// DecodingError; every record's file path is refused or lies inside the models folder; the
// selection over the records does not throw; the manifest saves and loads back unchanged.

#include "FuzzTarget.hpp"
#include "base/Json.hpp"

#include "core/models/LocalModelStore.hpp"
#include "core/models/LocalModelStoreError.hpp"

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

MURLA_FUZZ_TARGET(ModelManifest) {
    using murla::fuzz::require;
    static const auto folder =
        std::filesystem::weakly_canonical(murla::fuzz::scratchPath("Models"));
    std::filesystem::create_directories(folder);
    murla::fuzz::writeScratchFile(folder / "manifest.json", murla::fuzz::asText(data));
    const murla::LocalModelStore store(folder);

    murla::LocalModelManifest manifest;
    try {
        manifest = store.loadManifest();
    } catch (const murla::DecodingError&) {
        return;
    }
    for (const auto& record : manifest.records) {
        try {
            require(isInside(store.filePath(record), folder), "a model file lies in its folder");
        } catch (const murla::LocalModelStoreError&) {
            // Refused path: the record is not used.
        }
    }
    constexpr std::uint64_t kMemory = 16ull << 30;
    (void)store.installedRewriteDecision(std::nullopt, kMemory);
    (void)store.installedTranscriptionDecision(std::nullopt, kMemory);
    store.saveManifest(manifest);
    require(store.loadManifest() == manifest, "a manifest saves and loads back unchanged");
}
