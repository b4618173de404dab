/*
 * Opens the llama library when a call first needs it, resolves the functions the application uses
 * into one table of pointers, and passes calls through that table. LlamaBackend does the
 * process-wide set-up, while LlamaCppApi is a stateless forwarder behind the LlamaApi interface,
 * so the shared state is the table and the set-up flag. Set-up has to come before the first model
 * load, because it is what loads the CPU backends.
 */
#include "app/inference/LlamaApi.hpp"

#include "base/SharedLibrary.hpp"

#include <ggml-backend.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace murla {

namespace {

// libllama (and the ggml it brings) is opened by the first local model load, not with the
// program: a start that runs no local model does not load and relocate it. The library sits in
// a folder of the program's run path (beside the program once installed, in .deps/ in a build).
struct LlamaFunctions {
    // Owns the open library that the pointers below lead into, so it must live as long as any of
    // them is called. Its path also tells backendDirectory where to look.
    std::unique_ptr<SharedLibrary> file;
    // decltype takes each signature from the llama headers without evaluating the name, so these
    // fields create no link-time need for the library.
    decltype(&llama_log_set) log_set = nullptr;
    decltype(&llama_backend_init) backend_init = nullptr;
    decltype(&ggml_backend_load_all_from_path) backend_load_all_from_path = nullptr;
    decltype(&llama_model_default_params) model_default_params = nullptr;
    decltype(&llama_context_default_params) context_default_params = nullptr;
    decltype(&llama_model_load_from_file) model_load_from_file = nullptr;
    decltype(&llama_model_free) model_free = nullptr;
    decltype(&llama_init_from_model) init_from_model = nullptr;
    decltype(&llama_free) free = nullptr;
    decltype(&llama_model_get_vocab) model_get_vocab = nullptr;
    decltype(&llama_tokenize) tokenize = nullptr;
    decltype(&llama_token_to_piece) token_to_piece = nullptr;
    decltype(&llama_vocab_n_tokens) vocab_n_tokens = nullptr;
    decltype(&llama_vocab_eos) vocab_eos = nullptr;
    decltype(&llama_vocab_is_eog) vocab_is_eog = nullptr;
    decltype(&llama_batch_init) batch_init = nullptr;
    decltype(&llama_batch_free) batch_free = nullptr;
    decltype(&llama_decode) decode = nullptr;
    decltype(&llama_get_logits_ith) get_logits_ith = nullptr;
};

// The pointer type is deduced from the field, so the signature asked of the library is the one the
// header declares. Only the symbol string is unchecked by the compiler and has to match the field
// by hand.
template <typename Pointer>
void bindFunction(const SharedLibrary& file, Pointer& pointer, const char* symbol) {
    pointer = file.function<std::remove_pointer_t<Pointer>>(symbol);
}

// The SharedLibrary sits on the heap, so the reference used for binding and the pointers stay good
// when the table is returned by move.
LlamaFunctions loadLlama() {
    LlamaFunctions f;
    f.file = std::make_unique<SharedLibrary>(MURLA_LLAMA_LIBRARY);
    const SharedLibrary& file = *f.file;
    bindFunction(file, f.log_set, "llama_log_set");
    bindFunction(file, f.backend_init, "llama_backend_init");
    bindFunction(file, f.backend_load_all_from_path, "ggml_backend_load_all_from_path");
    bindFunction(file, f.model_default_params, "llama_model_default_params");
    bindFunction(file, f.context_default_params, "llama_context_default_params");
    bindFunction(file, f.model_load_from_file, "llama_model_load_from_file");
    bindFunction(file, f.model_free, "llama_model_free");
    bindFunction(file, f.init_from_model, "llama_init_from_model");
    bindFunction(file, f.free, "llama_free");
    bindFunction(file, f.model_get_vocab, "llama_model_get_vocab");
    bindFunction(file, f.tokenize, "llama_tokenize");
    bindFunction(file, f.token_to_piece, "llama_token_to_piece");
    bindFunction(file, f.vocab_n_tokens, "llama_vocab_n_tokens");
    bindFunction(file, f.vocab_eos, "llama_vocab_eos");
    bindFunction(file, f.vocab_is_eog, "llama_vocab_is_eog");
    bindFunction(file, f.batch_init, "llama_batch_init");
    bindFunction(file, f.batch_free, "llama_batch_free");
    bindFunction(file, f.decode, "llama_decode");
    bindFunction(file, f.get_logits_ith, "llama_get_logits_ith");
    return f;
}

// Loaded once and never closed (a model may still be freed while the program exits). A library
// that cannot be loaded fails every local model use with the loader's reason.
const LlamaFunctions& llama() {
    return loadedOnce<loadLlama>();
}

// The library takes a plain function pointer, so the hook carries no state and fetches the shared
// logger on each call.
void logHook(ggml_log_level level, const char* /*text*/, void* /*userData*/) {
    LlamaBackend::forwardLogLine(level, SystemLogger::shared());
}

// The CPU backends are installed beside the llama library itself.
std::filesystem::path backendDirectory() {
    // An unset or relative value, for example "build/bin", is passed over and the library's own
    // folder is used.
    if (const char* overridden = std::getenv("MURLA_LLAMA_BACKEND_DIR");
        overridden != nullptr && std::filesystem::path(overridden).is_absolute()) {
        return overridden;
    }
    // A library path without a folder part gives an empty result here, which initialize takes as
    // nothing to load.
    return std::filesystem::path(llama().file->path()).parent_path();
}

} // namespace

void LlamaBackend::forwardLogLine(ggml_log_level level, Logger& logger) {
    // Only the exact error level passes; warnings, information and continuation lines are dropped.
    if (level == GGML_LOG_LEVEL_ERROR) {
        logger.error(LogCategory::localModel, kErrorLine);
    }
}

void LlamaBackend::initialize() {
    static std::once_flag once;
    // Concurrent first callers wait until the set-up has finished. If it throws, for example
    // because the library cannot be opened, the flag stays unset and the next call runs the set-up
    // again.
    std::call_once(once, [] {
        // The hook goes in first so that messages from the two steps below already pass through
        // it.
        llama().log_set(logHook, nullptr);
        llama().backend_init();
        const std::filesystem::path directory = backendDirectory();
        if (!directory.empty()) {
            llama().backend_load_all_from_path(directory.c_str());
        }
    });
}

llama_model_params LlamaBackend::modelDefaults() {
    return llama().model_default_params();
}

// This bypasses the LlamaApi interface, so generateWithLoadedModel opens the real library here
// even when it is given another implementation.
llama_context_params LlamaBackend::contextDefaults() {
    return llama().context_default_params();
}

LlamaCppApi& LlamaCppApi::shared() {
    static LlamaCppApi api;
    return api;
}

void LlamaCppApi::initializeBackend() {
    LlamaBackend::initialize();
}

llama_model* LlamaCppApi::loadModel(const std::string& path, const llama_model_params& params) {
    return llama().model_load_from_file(path.c_str(), params);
}

void LlamaCppApi::freeModel(llama_model* model) {
    llama().model_free(model);
}

llama_context* LlamaCppApi::initContext(llama_model* model, const llama_context_params& params) {
    return llama().init_from_model(model, params);
}

void LlamaCppApi::freeContext(llama_context* context) {
    llama().free(context);
}

const llama_vocab* LlamaCppApi::modelVocab(const llama_model* model) {
    return llama().model_get_vocab(model);
}

// A negative result is passed on as it is; tokenizeSegment reads it as the capacity the tokens
// need.
std::int32_t LlamaCppApi::tokenize(const llama_vocab* vocab, const char* text, std::int32_t length,
                                   llama_token* tokens, std::int32_t capacity, bool addSpecial,
                                   bool parseSpecial) {
    return llama().tokenize(vocab, text, length, tokens, capacity, addSpecial, parseSpecial);
}

std::int32_t LlamaCppApi::tokenToPiece(const llama_vocab* vocab, llama_token token, char* buffer,
                                       std::int32_t length) {
    return llama().token_to_piece(vocab, token, buffer, length, 0, false);
}

std::int32_t LlamaCppApi::vocabSize(const llama_vocab* vocab) {
    return llama().vocab_n_tokens(vocab);
}

llama_token LlamaCppApi::vocabEos(const llama_vocab* vocab) {
    return llama().vocab_eos(vocab);
}

bool LlamaCppApi::vocabIsEog(const llama_vocab* vocab, llama_token token) {
    return llama().vocab_is_eog(vocab, token);
}

llama_batch LlamaCppApi::batchInit(std::int32_t capacity) {
    // With one sequence per token, seq_id[i][0] is the only slot an entry has, and setBatch fills
    // just that one.
    return llama().batch_init(capacity, 0, 1);
}

void LlamaCppApi::batchFree(llama_batch batch) {
    llama().batch_free(batch);
}

// The library takes the batch struct by value, but the copy shares the caller's arrays, so they
// must stay allocated for the whole call.
std::int32_t LlamaCppApi::decode(llama_context* context, const llama_batch& batch) {
    return llama().decode(context, batch);
}

// The scores belong to the context: read them before the next decode and do not free them. The
// index is a position in the last decoded batch, which must have had its logits flag set.
float* LlamaCppApi::logitsAt(llama_context* context, std::int32_t index) {
    return llama().get_logits_ith(context, index);
}

} // namespace murla
