// The rewrite preview on selections from 1 KB to 1 MB, each step against one ICU grapheme pass
// over the same text (the least any Unicode-correct step must do), plus the word diff against a
// plain word-level Myers diff and the model manifest encoding against a bare nlohmann dump.
//
// The selection is prose with a link or an address about every kilobyte; the model's answer is
// the shielded prompt text with one word in twenty changed.

#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"
#include "core/rewrite/RewriteSmallFixFilter.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace murla;

constexpr std::int64_t kKilobyte = 1024;

std::string selection(std::int64_t bytes) {
    static const std::vector<std::string> sentences{
        "The quarterly review went well and the team agreed on the next steps. ",
        "We still need a decision on the budget before the end of the month. ",
        "Anna will draft the summary and share it with everyone on Thursday. ",
        "Please keep the numbers in the appendix as they are for now. ",
        "The supplier confirmed the delivery dates for the new hardware. ",
        "Questions about the schedule can go to the project channel. ",
        "Our goal is to ship the first version before the holidays begin. ",
        "Everyone should review the open items and add comments where needed. ",
        "The meeting notes are attached, including the action items from last week. ",
        "Thanks again for the quick turnaround on the design changes. ",
        "We will revisit the staffing plan once the budget is settled. ",
        "The client asked for a short demo of the reporting feature. ",
        "Mark suggested we move the retrospective to Friday afternoon. ",
        "The test results look promising but a few edge cases remain. ",
    };
    std::string text;
    std::size_t next = 0;
    std::int64_t sinceReference = 0;
    int reference = 0;
    while (static_cast<std::int64_t>(text.size()) < bytes) {
        const auto& sentence = sentences[next++ % sentences.size()];
        text += sentence;
        sinceReference += static_cast<std::int64_t>(sentence.size());
        if (sinceReference >= kKilobyte) {
            text +=
                reference % 2 == 0
                    ? "See https://example.com/notes/" + std::to_string(reference) + " for more. "
                    : "Write to team" + std::to_string(reference) + "@example.com today. ";
            ++reference;
            sinceReference = 0;
        }
        if (next % 9 == 0) {
            text += "\n";
        }
    }
    return text;
}

// One word in twenty replaced by a different word of the same kind.
std::string edited(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int word = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            ++i;
        }
        const auto token = text.substr(start, i - start);
        const bool shielded = token.find("[[") != std::string_view::npos;
        out += (++word % 20 == 0 && !shielded && !token.empty()) ? std::string("really")
                                                                 : std::string(token);
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) {
            out += text[i++];
        }
    }
    return out;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_GraphemePass(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(unicode::graphemeCount(text));
    }
    setBytes(state, text.size());
}

void BM_Protect(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewritePreviewProtection::prepare(text));
    }
    setBytes(state, text.size());
}

void BM_Sanitize(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const std::string answer = edited(text);
    const RewriteOutputSanitizer sanitizer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sanitizer.sanitize(answer, text));
    }
    setBytes(state, text.size());
}

void BM_Restore(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const auto protection = RewritePreviewProtection::prepare(text);
    const std::string answer = edited(protection.rewriteInput.str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(protection.protectedPlan->restoredText(answer, text));
    }
    setBytes(state, text.size());
}

// What a preview pays between the model's answer and the diff: shield, clean up, put back.
void BM_ProtectSanitizeRebuild(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const std::string answer = edited(RewritePreviewProtection::prepare(text).rewriteInput.str());
    const RewriteOutputSanitizer sanitizer;
    for (auto _ : state) {
        const auto protection = RewritePreviewProtection::prepare(text);
        const std::string cleaned = sanitizer.sanitize(answer, protection.rewriteInput.str());
        benchmark::DoNotOptimize(protection.protectedPlan->restoredText(cleaned, text));
    }
    setBytes(state, text.size());
}

void BM_SmallFixFilter(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const std::string answer = edited(text);
    const RewriteSmallFixFilter filter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.filter(answer, text));
    }
    setBytes(state, text.size());
}

#define MURLA_SIZES                                                                                \
    ->Arg(kKilobyte)->Arg(100 * kKilobyte)->Arg(1024 * kKilobyte)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_GraphemePass) MURLA_SIZES;
BENCHMARK(BM_Protect) MURLA_SIZES;
BENCHMARK(BM_Sanitize) MURLA_SIZES;
BENCHMARK(BM_Restore) MURLA_SIZES;
BENCHMARK(BM_ProtectSanitizeRebuild) MURLA_SIZES;
BENCHMARK(BM_SmallFixFilter) MURLA_SIZES;
#undef MURLA_SIZES

// --- word diff ------------------------------------------------------------------------------

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const bool space = text[i] == ' ' || text[i] == '\n';
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n') == space) {
            ++i;
        }
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The textbook O((N+M)D) Myers diff over word and white-space tokens (on these texts, whose only
// white space is ' ' and '\n', the word diff's own tokens), with the forward pass's frontier kept
// per edit step so the edit script can be walked back: runs of equal, deleted and inserted
// tokens, each joined into one text. The yardstick for the word diff.
struct Edit {
    DiffOperation operation;
    std::string text;
};

std::vector<Edit> myersEditScript(const std::vector<std::string_view>& a,
                                  const std::vector<std::string_view>& b) {
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    const std::ptrdiff_t max = n + m;
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
    auto at = [&](std::ptrdiff_t diagonal) -> std::ptrdiff_t& {
        return v[static_cast<std::size_t>(diagonal + max + 1)];
    };
    // frontiers[d] holds x on diagonals -d..d after step d.
    std::vector<std::vector<std::ptrdiff_t>> frontiers;
    std::ptrdiff_t steps = 0;
    for (std::ptrdiff_t d = 0; d <= max; ++d) {
        bool done = false;
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x =
                (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m &&
                   a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(k) = x;
            done = done || (x >= n && y >= m);
        }
        frontiers.emplace_back(v.begin() + (max + 1 - d), v.begin() + (max + 1 + d + 1));
        if (done) {
            steps = d;
            break;
        }
    }

    // Walk back from the end, one edit per step, collecting operations in reverse.
    std::vector<std::pair<DiffOperation, std::string_view>> reversed;
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = steps; d > 0; --d) {
        const auto& previous = frontiers[static_cast<std::size_t>(d - 1)];
        auto before = [&](std::ptrdiff_t diagonal) {
            return previous[static_cast<std::size_t>(diagonal + d - 1)];
        };
        const std::ptrdiff_t k = x - y;
        const bool down = k == -d || (k != d && before(k - 1) < before(k + 1));
        const std::ptrdiff_t previousK = down ? k + 1 : k - 1;
        const std::ptrdiff_t previousX = before(previousK);
        const std::ptrdiff_t startX = down ? previousX : previousX + 1;
        while (x > startX) {
            reversed.emplace_back(DiffOperation::equal, a[static_cast<std::size_t>(--x)]);
            --y;
        }
        if (down) {
            reversed.emplace_back(DiffOperation::insert, b[static_cast<std::size_t>(--y)]);
        } else {
            reversed.emplace_back(DiffOperation::remove, a[static_cast<std::size_t>(--x)]);
        }
    }
    while (x > 0) {
        reversed.emplace_back(DiffOperation::equal, a[static_cast<std::size_t>(--x)]);
    }

    std::vector<Edit> script;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (script.empty() || script.back().operation != it->first) {
            script.push_back({it->first, {}});
        }
        script.back().text += it->second;
    }
    return script;
}

void BM_WordDiff(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const std::string answer = edited(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiffEngine::hunks(DiffEngine::diffWords(text, answer)));
    }
    setBytes(state, text.size());
}

void BM_PlainMyersWordDiff(benchmark::State& state) {
    const std::string text = selection(state.range(0));
    const std::string answer = edited(text);
    // The yardstick must be a real diff: its script rebuilds both texts.
    std::string before;
    std::string after;
    for (const auto& edit : myersEditScript(words(text), words(answer))) {
        before += edit.operation == DiffOperation::insert ? "" : edit.text;
        after += edit.operation == DiffOperation::remove ? "" : edit.text;
    }
    if (before != text || after != answer) {
        state.SkipWithError("the Myers edit script does not rebuild the texts");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(myersEditScript(words(text), words(answer)));
    }
    setBytes(state, text.size());
}

BENCHMARK(BM_WordDiff)->Arg(kKilobyte)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainMyersWordDiff)->Arg(kKilobyte)->Unit(benchmark::kMicrosecond);

// --- model manifest -------------------------------------------------------------------------

LocalModelManifest manifest(int records) {
    LocalModelManifest out;
    const Timestamp start =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000));
    for (int i = 0; i < records; ++i) {
        out.records.emplace_back(Text("model-" + std::to_string(i)), Text("qwen"), Text("rewrite"),
                                 Text("1." + std::to_string(i)), Text(std::string(64, 'a')),
                                 1'000'000 + i, 4096,
                                 Text("rewrite/model-" + std::to_string(i) + ".gguf"),
                                 start + std::chrono::hours(i), start + std::chrono::hours(i + 1));
    }
    return out;
}

// What the model store writes: the document built from the records, then encoded with sorted
// keys and indentation.
void BM_ManifestEncoding(benchmark::State& state) {
    const auto records = manifest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeManifest(records));
    }
}

// nlohmann writing the same document, already built, in the same layout (a `Json` keeps its
// keys sorted).
void BM_ManifestJsonDump(benchmark::State& state) {
    const Json json = toSorted(toJson(manifest(static_cast<int>(state.range(0)))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json.dump(2));
    }
}

BENCHMARK(BM_ManifestEncoding)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestJsonDump)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
