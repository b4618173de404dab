#pragma once

// Crash consistency of the stores: a forked child writes through a store, generation after
// generation, and is killed with SIGKILL at a random moment; then the parent opens the store as
// the next run of the application would and checks what it finds. A store joins by describing
// one scenario:
//   - prepare: runs once in the parent before the first kill (the store's first content);
//   - write: runs in the child with generations from the given one upward, forever;
//   - reopen: runs in the parent after each kill; it opens the store, checks that everything
//     parses and is whole, and returns the newest generation it finds. That generation must never
//     go back: a write that completed stays.
// After each reopen, the folder must hold no entries other than `expectedEntries` (no temp or
// work files left behind).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace murla::test {

struct CrashScenario {
    std::function<void(const std::filesystem::path& folder)> prepare;
    std::function<void(const std::filesystem::path& folder, std::int64_t firstGeneration)> write;
    std::function<std::int64_t(const std::filesystem::path& folder)> reopen;
    // Everything the folder may hold, relative to it ("manifest.json", "rewrite/m-1.gguf").
    std::function<std::set<std::string>(const std::filesystem::path& folder)> expectedEntries;
};

// Runs `kills` rounds with kill delays drawn from a generator seeded with `seed`; failures are
// reported through GoogleTest with the round number.
void runCrashScenario(const CrashScenario& scenario, int kills, std::uint32_t seed);

} // namespace murla::test
