// The Style Lab history file, read through its store. Promises: reading fails only with the
// store's invalidData error; what loads is already normalised, and saving it loads back the same.

#include "FuzzTarget.hpp"

#include "core/styles/StyleLabHistory.hpp"

MURLA_FUZZ_TARGET(StyleLabHistory) {
    using murla::fuzz::require;
    const auto file = murla::fuzz::scratchPath("Murla/StyleLabHistory.json");
    murla::fuzz::writeScratchFile(file, murla::fuzz::asText(data));
    murla::StyleLabHistoryStore store(file, murla::RealFileSystem::shared());

    std::vector<murla::StyleLabExample> examples;
    try {
        examples = store.load();
    } catch (const murla::StyleLabHistoryStoreError& error) {
        require(error.errorCase() == murla::StyleLabHistoryStoreError::Case::invalidData,
                "a damaged history reads as invalid data");
        return;
    }
    require(murla::StyleLabHistoryStore::normalized(examples) == examples,
            "a loaded history is normalised");
    store.save(examples);
    require(store.load() == examples, "a history saves and loads back unchanged");
}
