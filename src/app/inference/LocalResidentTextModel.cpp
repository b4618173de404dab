/*
 * Builds the identity of a model from its record and file path, and compares it with the slot's to
 * tell a first load, a reuse and a replacement apart.
 */
#include "app/inference/LocalResidentTextModel.hpp"

namespace murla {

LocalResidentTextModelKey LocalResidentTextModelKey::of(const LocalModelRecord& model,
                                                        const std::filesystem::path& file) {
    // Purely textual: "/m/a/../b.gguf" and "/m/b.gguf" give one key, but a symbolic link and its
    // target give two.
    return {std::string(model.id), std::string(model.version), std::string(model.sha256),
            file.lexically_normal().string()};
}

LocalResidentTextModelTransition
LocalResidentTextModelSlot::transitionTo(const LocalResidentTextModelKey& key) const {
    if (!currentKey) {
        return LocalResidentTextModelTransition::load;
    }
    return *currentKey == key ? LocalResidentTextModelTransition::reuse
                              : LocalResidentTextModelTransition::reload;
}

LocalResidentTextModelTransition
LocalResidentTextModelSlot::prepare(const LocalResidentTextModelKey& key, Timestamp now) {
    // Taken before the key is overwritten; afterwards it would be reuse every time.
    const LocalResidentTextModelTransition transition = transitionTo(key);
    currentKey = key;
    lastUsedAt = now;
    return transition;
}

} // namespace murla
