#pragma once

// The local text model of a test: a rewrite gives back the text it was given and a warm-up loads
// the model at once. A test's own model derives from it and scripts only the step it checks.

#include "app/inference/LlamaLocalTextModelRewriter.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace murla::test {

class StandInTextModel : public LocalTextModelRewriting {
public:
    Task<LocalTextModelRewriteResult> rewrite(std::string text, WritingActionRequest,
                                              LocalModelRecord model, std::filesystem::path,
                                              std::optional<StyleProfileDocument>,
                                              std::optional<PersonalDictionaryDocument>) override {
        co_return LocalTextModelRewriteResult{std::move(text), model.id.str()};
    }
    Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                            std::filesystem::path) override {
        co_return LocalTextModelWarmupResult{model.id.str(),
                                             LocalResidentTextModelTransition::load};
    }
};

} // namespace murla::test
