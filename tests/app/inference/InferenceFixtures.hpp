/*
 * Shared building blocks for the inference tests. A test takes a model record, changes the one
 * field it cares about, and uses runTask to drive coroutine results without writing its own event
 * loop.
 */
#pragma once

#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla::test {

inline LocalModelRecord textModelRecord(std::string id = "tiny-qwen",
                                        std::string family = "qwen2.5",
                                        std::string sha256 = std::string(64, 'a'),
                                        std::string version = "1") {
    LocalModelRecord record;
    record.id = std::move(id);
    record.family = std::move(family);
    record.role = std::string("rewrite");
    record.version = std::move(version);
    record.sha256 = std::move(sha256);
    record.relativePath = std::string("rewrite/tiny.gguf");
    return record;
}

inline WritingActionRequest fixAction() {
    return WritingActionRequest{};
}

// Runs a task on a manual executor until it ends and hands back its value or exception.
template <class T> T runTask(Task<T> task) {
    // Declared before the handle, so the executor is destroyed after it. runUntil keeps running
    // posted work until the task is done, which is why result is read only afterwards.
    ManualExecutor executor;
    auto handle = spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

} // namespace murla::test
