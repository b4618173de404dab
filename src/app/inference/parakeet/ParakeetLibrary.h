#pragma once

// The private Parakeet library: whisper.cpp's Parakeet engine with its own ggml, behind a few
// C functions. It is linked with every other symbol hidden and bound to itself, so it can live in
// one process with llama.cpp's different ggml. Nothing else of the engine is visible outside.

#ifdef __cplusplus
extern "C" {
#endif

#define MURLA_PARAKEET_API __attribute__((visibility("default")))

typedef struct murla_parakeet murla_parakeet;

// Loads a Parakeet model in the engine's ggml format; null when it cannot be loaded.
MURLA_PARAKEET_API murla_parakeet* murla_parakeet_load(const char* model_path);
MURLA_PARAKEET_API void murla_parakeet_free(murla_parakeet* model);

enum {
    MURLA_PARAKEET_OK = 0,
    MURLA_PARAKEET_AUDIO_UNREADABLE = 1, // not a readable 16 kHz audio file
    MURLA_PARAKEET_AUDIO_EMPTY = 2,
    MURLA_PARAKEET_TRANSCRIPTION_FAILED = 3,
};

// Transcribes a 16 kHz audio file (channels averaged) with a fresh decoder state. On success
// `*text` is a malloc'd UTF-8 text for murla_parakeet_free_text.
MURLA_PARAKEET_API int murla_parakeet_transcribe_file(murla_parakeet* model, const char* audio_path,
                                                      int threads, char** text);
MURLA_PARAKEET_API void murla_parakeet_free_text(char* text);

#ifdef __cplusplus
}
#endif
