#pragma once

// The llama.cpp calls local text generation makes, behind one interface so that the generation
// loop and the session pool can run against a scripted stand-in. LlamaCppApi forwards to the
// library; every other use of llama.cpp in the application goes through it.

#include "base/Logger.hpp"

#include <llama.h>

#include <cstdint>
#include <string>

namespace murla {

class LlamaApi {
public:
    virtual ~LlamaApi() = default;

    // Process-wide set-up, run before the first model load; later calls do nothing.
    virtual void initializeBackend() = 0;
    virtual llama_model* loadModel(const std::string& path, const llama_model_params& params) = 0;
    virtual void freeModel(llama_model* model) = 0;
    virtual llama_context* initContext(llama_model* model, const llama_context_params& params) = 0;
    virtual void freeContext(llama_context* context) = 0;
    virtual const llama_vocab* modelVocab(const llama_model* model) = 0;
    virtual std::int32_t tokenize(const llama_vocab* vocab, const char* text, std::int32_t length,
                                  llama_token* tokens, std::int32_t capacity, bool addSpecial,
                                  bool parseSpecial) = 0;
    // No leading-space stripping; control tokens render as nothing.
    virtual std::int32_t tokenToPiece(const llama_vocab* vocab, llama_token token, char* buffer,
                                      std::int32_t length) = 0;
    virtual std::int32_t vocabSize(const llama_vocab* vocab) = 0;
    virtual llama_token vocabEos(const llama_vocab* vocab) = 0;
    virtual bool vocabIsEog(const llama_vocab* vocab, llama_token token) = 0;
    // A token batch of `capacity` entries, no embeddings, one sequence per token.
    virtual llama_batch batchInit(std::int32_t capacity) = 0;
    virtual void batchFree(llama_batch batch) = 0;
    virtual std::int32_t decode(llama_context* context, const llama_batch& batch) = 0;
    virtual float* logitsAt(llama_context* context, std::int32_t index) = 0;
};

class LlamaCppApi final : public LlamaApi {
public:
    static LlamaCppApi& shared();

    void initializeBackend() override;
    llama_model* loadModel(const std::string& path, const llama_model_params& params) override;
    void freeModel(llama_model* model) override;
    llama_context* initContext(llama_model* model, const llama_context_params& params) override;
    void freeContext(llama_context* context) override;
    const llama_vocab* modelVocab(const llama_model* model) override;
    std::int32_t tokenize(const llama_vocab* vocab, const char* text, std::int32_t length,
                          llama_token* tokens, std::int32_t capacity, bool addSpecial,
                          bool parseSpecial) override;
    std::int32_t tokenToPiece(const llama_vocab* vocab, llama_token token, char* buffer,
                              std::int32_t length) override;
    std::int32_t vocabSize(const llama_vocab* vocab) override;
    llama_token vocabEos(const llama_vocab* vocab) override;
    bool vocabIsEog(const llama_vocab* vocab, llama_token token) override;
    llama_batch batchInit(std::int32_t capacity) override;
    void batchFree(llama_batch batch) override;
    std::int32_t decode(llama_context* context, const llama_batch& batch) override;
    float* logitsAt(llama_context* context, std::int32_t index) override;
};

// The process-wide llama runtime set-up.
namespace LlamaBackend {

// Once per process: installs the log hook, initialises the backend and loads the CPU backends
// that sit beside the llama library (MURLA_LLAMA_BACKEND_DIR, an absolute path, overrides the
// folder for development).
void initialize();
// llama.cpp's default model and context parameters (the first call loads the library).
llama_model_params modelDefaults();
llama_context_params contextDefaults();

// The log hook's rule: the runtime's own text is never logged (it may quote model or prompt
// content); an error becomes one fixed line in the local-model category.
void forwardLogLine(ggml_log_level level, Logger& logger);

// The fixed line.
inline constexpr std::string_view kErrorLine =
    "Native llama runtime reported an error; operation stage is recorded by the caller.";

} // namespace LlamaBackend

} // namespace murla
