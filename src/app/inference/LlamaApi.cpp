#include "app/inference/LlamaApi.hpp"

#include <ggml-backend.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace murla {

namespace {

void logHook(ggml_log_level level, const char* /*text*/, void* /*userData*/) {
    LlamaBackend::forwardLogLine(level, SystemLogger::shared());
}

// The CPU backends are installed beside the llama library itself.
std::filesystem::path backendDirectory() {
    if (const char* overridden = std::getenv("MURLA_LLAMA_BACKEND_DIR");
        overridden != nullptr && std::filesystem::path(overridden).is_absolute()) {
        return overridden;
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) != 0 &&
        info.dli_fname != nullptr) {
        return std::filesystem::path(info.dli_fname).parent_path();
    }
    return {};
}

} // namespace

void LlamaBackend::forwardLogLine(ggml_log_level level, Logger& logger) {
    if (level == GGML_LOG_LEVEL_ERROR) {
        logger.error(LogCategory::localModel, kErrorLine);
    }
}

void LlamaBackend::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(logHook, nullptr);
        llama_backend_init();
        const std::filesystem::path directory = backendDirectory();
        if (!directory.empty()) {
            ggml_backend_load_all_from_path(directory.c_str());
        }
    });
}

LlamaCppApi& LlamaCppApi::shared() {
    static LlamaCppApi api;
    return api;
}

void LlamaCppApi::initializeBackend() {
    LlamaBackend::initialize();
}

llama_model* LlamaCppApi::loadModel(const std::string& path, const llama_model_params& params) {
    return llama_model_load_from_file(path.c_str(), params);
}

void LlamaCppApi::freeModel(llama_model* model) {
    llama_model_free(model);
}

llama_context* LlamaCppApi::initContext(llama_model* model, const llama_context_params& params) {
    return llama_init_from_model(model, params);
}

void LlamaCppApi::freeContext(llama_context* context) {
    llama_free(context);
}

const llama_vocab* LlamaCppApi::modelVocab(const llama_model* model) {
    return llama_model_get_vocab(model);
}

std::int32_t LlamaCppApi::tokenize(const llama_vocab* vocab, const char* text, std::int32_t length,
                                   llama_token* tokens, std::int32_t capacity, bool addSpecial,
                                   bool parseSpecial) {
    return llama_tokenize(vocab, text, length, tokens, capacity, addSpecial, parseSpecial);
}

std::int32_t LlamaCppApi::tokenToPiece(const llama_vocab* vocab, llama_token token, char* buffer,
                                       std::int32_t length) {
    return llama_token_to_piece(vocab, token, buffer, length, 0, false);
}

std::int32_t LlamaCppApi::vocabSize(const llama_vocab* vocab) {
    return llama_vocab_n_tokens(vocab);
}

llama_token LlamaCppApi::vocabEos(const llama_vocab* vocab) {
    return llama_vocab_eos(vocab);
}

bool LlamaCppApi::vocabIsEog(const llama_vocab* vocab, llama_token token) {
    return llama_vocab_is_eog(vocab, token);
}

llama_batch LlamaCppApi::batchInit(std::int32_t capacity) {
    return llama_batch_init(capacity, 0, 1);
}

void LlamaCppApi::batchFree(llama_batch batch) {
    llama_batch_free(batch);
}

std::int32_t LlamaCppApi::decode(llama_context* context, const llama_batch& batch) {
    return llama_decode(context, batch);
}

float* LlamaCppApi::logitsAt(llama_context* context, std::int32_t index) {
    return llama_get_logits_ith(context, index);
}

} // namespace murla
