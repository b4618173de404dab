/*
 * Sends five runtime log levels through the forwarder and expects one entry with a fixed text,
 * from the error level. The forwarder receives only the level, so the runtime's own wording cannot
 * reach the log.
 */
#include "app/inference/LlamaApi.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(LlamaBackend, OnlyErrorsAreLoggedAndNeverWithTheRuntimesText) {
    CapturingLogger logger;
    for (ggml_log_level level : {GGML_LOG_LEVEL_DEBUG, GGML_LOG_LEVEL_INFO, GGML_LOG_LEVEL_WARN,
                                 GGML_LOG_LEVEL_CONT, GGML_LOG_LEVEL_ERROR}) {
        LlamaBackend::forwardLogLine(level, logger);
    }
    EXPECT_EQ(logger.entries(), (std::vector<CapturingLogger::Entry>{
                                    {LogCategory::localModel, LogLevel::error,
                                     "Native llama runtime reported an error; operation stage is "
                                     "recorded by the caller."}}));
}

} // namespace
} // namespace murla
