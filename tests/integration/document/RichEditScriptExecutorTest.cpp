/*
 * Runs edit scripts on small documents and checks either the resulting document or the error case.
 * The `run` helpers fold both into one Outcome, which `textOf` and `errorOf` take apart, so a
 * single table can mix edits that work with edits that are refused. The tables cover overlaps,
 * character boundaries, the order in which failures are reported, splits and merges. The last test
 * feeds random replace-only scripts to both the executor and ReferenceEdit, a slower model written
 * separately, and compares the two.
 */
#include "integration/document/RichEditScriptExecutor.hpp"
#include "integration/document/RichDocumentError.hpp"

#include "base/Unicode.hpp"

#include "RichDocumentFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <variant>

namespace murla {
namespace {

using namespace murla::testing;
using Case = RichDocumentError::Case;
using Outcome = std::variant<RichSelectionDocument, Case>;

// Runs the executor and checks that the caller's document came through untouched.
Outcome run(const RichEditScript& script, const RichSelectionDocument& input) {
    // The copy has to be taken before the call, as it is the only record of what the input looked
    // like.
    const RichSelectionDocument before = input;
    // The lambda is called on the spot so that both the result and the caught error can initialise
    // one variable. Exceptions of other types pass through and fail the test.
    Outcome outcome = [&]() -> Outcome {
        try {
            return RichEditScriptExecutor().apply(script, input);
        } catch (const RichDocumentError& error) {
            return error.errorCase();
        }
    }();
    // Checked after refusals as well as successes: a script that fails halfway must leave no
    // partial edit behind.
    EXPECT_EQ(input, before);
    return outcome;
}

// The script is built from the very document it is applied to, so its record of the source
// matches. A test that wants a mismatch builds the script itself and calls the other overload.
Outcome run(const RichSelectionDocument& input, std::vector<RichEditOperation> operations,
            bool allowsStructuralEdits = false) {
    return run(RichEditScript(input, std::move(operations), allowsStructuralEdits), input);
}

// A refusal becomes the word "error", so a comparison with the expected text fails readably
// instead of throwing from std::get.
std::string textOf(const Outcome& outcome) {
    return std::holds_alternative<RichSelectionDocument>(outcome)
               ? std::get<RichSelectionDocument>(outcome).plainText()
               : "error";
}

// An empty result means that the script succeeded.
std::optional<Case> errorOf(const Outcome& outcome) {
    if (const auto* error = std::get_if<Case>(&outcome)) {
        return *error;
    }
    return std::nullopt;
}

TEST(RichEditScriptExecutorTest, ReplacementsFollowTheOverlapRule) {
    // A location of kMax with length 1 has an end that does not fit in 64 bits. It must be refused
    // as a bad range, so the end cannot be computed by plain addition first.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const auto input = document({block("A", {textRun("r", "abcdef")})});
    // Ranges are half-open and count in the original text. 0+2 and 2+2 only touch, so both apply,
    // while 1+2 and 2+2 share unit 2 and are refused. An insertion may sit at either edge of a
    // replaced range but not within it: beside 3+2, places 3 and 5 work and 4 does not. At a
    // shared start the insertion comes first, whatever the script order. Of two insertions at one
    // place the later one ends up in front, giving "aYXbcdef".
    const struct {
        const char* name;
        std::vector<RichEditOperation> operations;
        std::variant<std::string, Case> expected;
    } cases[] = {
        {"no operations", {}, std::string("abcdef")},
        {"touching ranges",
         {replaceOp("r", 0, 2, "X"), replaceOp("r", 2, 2, "Y")},
         std::string("XYef")},
        {"shared unit",
         {replaceOp("r", 1, 2, "X"), replaceOp("r", 2, 2, "Y")},
         Case::overlappingOperations},
        {"same range twice",
         {replaceOp("r", 1, 2, "X"), replaceOp("r", 1, 2, "X")},
         Case::overlappingOperations},
        {"two insertions at one place",
         {replaceOp("r", 1, 0, "X"), replaceOp("r", 1, 0, "Y")},
         std::string("aYXbcdef")},
        {"insertion then replacement at its start",
         {replaceOp("r", 3, 0, "I"), replaceOp("r", 3, 2, "R")},
         std::string("abcIRf")},
        {"replacement then insertion at its start",
         {replaceOp("r", 3, 2, "R"), replaceOp("r", 3, 0, "I")},
         std::string("abcIRf")},
        {"insertion at the replaced range's end",
         {replaceOp("r", 3, 2, "R"), replaceOp("r", 5, 0, "I")},
         std::string("abcRIf")},
        {"insertion strictly inside",
         {replaceOp("r", 3, 2, "R"), replaceOp("r", 4, 0, "I")},
         Case::overlappingOperations},
        {"deletion up to the end", {replaceOp("r", 4, 2, "")}, std::string("abcd")},
        {"insertion at the end", {replaceOp("r", 6, 0, "!")}, std::string("abcdef!")},
        {"past the end", {replaceOp("r", 5, 2, "")}, Case::invalidUTF16Range},
        {"negative location", {replaceOp("r", -1, 1, "")}, Case::invalidUTF16Range},
        {"negative length", {replaceOp("r", 1, -1, "")}, Case::invalidUTF16Range},
        {"sum overflows", {replaceOp("r", kMax, 1, "")}, Case::invalidUTF16Range},
        {"unknown run", {replaceOp("nope", 0, 0, "")}, Case::runNotFound},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure message from this pass of the loop.
        SCOPED_TRACE(c.name);
        const auto outcome = run(input, c.operations);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(textOf(outcome), *text);
        } else {
            EXPECT_EQ(errorOf(outcome), std::get<Case>(c.expected));
        }
    }
}

TEST(RichEditScriptExecutorTest, RangeEndsMustFallOnCharacterBoundaries) {
    // UTF-16: a | U+1F600 as two units | e | U+0301 | b
    const auto input = document({block("A", {textRun("r", "a\xF0\x9F\x98\x80"
                                                          "e\xCC\x81"
                                                          "b")})});
    // The characters begin at 0, 1, 3 and 5 and the text ends at 6, so these five offsets are the
    // only valid range ends. 1+2 covers exactly the emoji, and 3+2 covers the letter with its
    // mark. The string literals are split because "e" and "b" are hex digits and would otherwise
    // be read as part of the escape before them.
    const struct {
        std::int64_t location, length;
        const char* expected;
    } cases[] = {
        {0, 2, nullptr}, // ends inside the surrogate pair
        {2, 1, nullptr}, // starts inside it
        {0, 4, nullptr}, // ends between the letter and its combining mark
        {4, 1, nullptr}, // starts there
        {1, 2,
         "a-e\xCC\x81"
         "b"},
        {3, 2, "a\xF0\x9F\x98\x80-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + "+" + std::to_string(c.length));
        const auto outcome = run(input, {replaceOp("r", c.location, c.length, "-")});
        // A null expectation stands for a refusal.
        if (c.expected) {
            EXPECT_EQ(textOf(outcome), c.expected);
        } else {
            EXPECT_EQ(errorOf(outcome), Case::invalidUTF16Range);
        }
    }
}

TEST(RichEditScriptExecutorTest, FailuresComeInTheirFixedOrder) {
    // Ordinary text with editing switched off, to show that protection follows the run's flag and
    // does not need an embedded object.
    auto locked = textRun("locked", "abc");
    locked.editable = false;
    const auto input = document({block("A", {textRun("r1", "abc"), objectRun("obj", "o", "s")}),
                                 block("B", {textRun("r2", "xyz"), locked})});

    // Run tests come before range tests.
    EXPECT_EQ(errorOf(run(input, {replaceOp("obj", 9, 9, "")})), Case::protectedRun);
    // A location of -1 would be a bad range in an editable run, yet the protected run is reported
    // first.
    EXPECT_EQ(errorOf(run(input, {replaceOp("locked", -1, 0, "")})), Case::protectedRun);
    // Of two faulty runs, the one named first in the script is reported.
    EXPECT_EQ(errorOf(run(input, {replaceOp("r2", 1, 2, "X"), replaceOp("r2", 2, 1, "Y"),
                                  replaceOp("r1", 7, 0, "")})),
              Case::overlappingOperations);
    // The same three operations with r1 named first, which turns the reported error around.
    // Document order has no say, since r1 stands before r2 in both scripts.
    EXPECT_EQ(errorOf(run(input, {replaceOp("r1", 7, 0, ""), replaceOp("r2", 1, 2, "X"),
                                  replaceOp("r2", 2, 1, "Y")})),
              Case::invalidUTF16Range);
    // Replacements run first, so their fault wins over a forbidden split.
    EXPECT_EQ(errorOf(run(input, {splitOp("r2", 1), replaceOp("r1", 7, 0, "")})),
              Case::invalidUTF16Range);
    // This replacement is valid, so the forbidden split is now the first fault to be found.
    EXPECT_EQ(errorOf(run(input, {splitOp("r2", 1), replaceOp("r1", 0, 0, "")})),
              Case::structuralEditsNotAllowed);

    // The source test ignores the script's own flag.
    RichEditScript renamed(input, {}, true);
    // Changes only the script's record of the source, not the document. The script has no
    // operations and allows structural edits, so nothing but the comparison with the source can
    // refuse it.
    renamed.sourceInvariant.blockKinds[0] = RichBlockKind::heading;
    EXPECT_EQ(errorOf(run(renamed, input)), Case::sourceInvariantMismatch);

    auto invalid = input;
    // Gives a run in the second block the id of one in the first. The script is empty, so the
    // document itself must be checked even when there is nothing to apply.
    invalid.blocks[1].runs[0].id = "r1";
    EXPECT_EQ(errorOf(run(invalid, {})), Case::duplicateIdentifier);

    const auto empty = document({});
    // An unknown run is reported differently by kind: a replacement gives runNotFound, while a
    // split or merge gives invalidStructuralOperation.
    EXPECT_EQ(errorOf(run(empty, {replaceOp("r", 0, 0, "")}, true)), Case::runNotFound);
    EXPECT_EQ(errorOf(run(empty, {splitOp("r", 0)}, true)), Case::invalidStructuralOperation);
    EXPECT_EQ(errorOf(run(empty, {mergeOp("r", "B")}, true)), Case::invalidStructuralOperation);
    // An empty document with an empty script is valid and comes back unchanged.
    EXPECT_EQ(std::get<RichSelectionDocument>(run(empty, {}, false)), empty);
}

TEST(RichEditScriptExecutorTest, SplitsOneRunParagraphs) {
    // The list fields and the soft break are set to show which of them the new block takes over
    // when this one is split.
    RichBlock item = block("A", {textRun("R", "Hello")}, RichBlockKind::listItem);
    item.listDepth = 2;
    item.listMarker = Text("-");
    item.endsWithSoftBreak = true;
    // Block A is the one that can be split. The others each bring a reason for refusal: B has two
    // runs, C a protected one, D a link, and E characters of two UTF-16 units each.
    const auto input = document({item, block("B", {textRun("S", "x"), textRun("T", "y")}),
                                 block("C", {objectRun("P", "o", "s")}),
                                 block("D", {linkRun("L", "link", "https://x.test/")}),
                                 block("E", {textRun("G", "e\xCC\x81"
                                                          "\xF0\x9F\x98\x80")})});

    // "Hello" split at 2 leaves "He" in the old block, which keeps its ids and its soft break.
    // "llo" moves to a new block right after it, which copies the kind, depth and marker but not
    // the soft break, and whose ids get "-split" added.
    const auto split = std::get<RichSelectionDocument>(run(input, {splitOp("R", 2)}, true));
    ASSERT_EQ(split.blocks.size(), 6u);
    EXPECT_EQ(split.blocks[0].runs, (std::vector{textRun("R", "He")}));
    EXPECT_TRUE(split.blocks[0].endsWithSoftBreak);
    const RichBlock& added = split.blocks[1];
    EXPECT_EQ(added.id, "A-split");
    EXPECT_EQ(added.kind, RichBlockKind::listItem);
    EXPECT_EQ(added.listDepth, 2);
    EXPECT_EQ(added.listMarker, Text("-"));
    EXPECT_FALSE(added.endsWithSoftBreak);
    EXPECT_EQ(added.runs, (std::vector{textRun("R-split", "llo")}));

    // Each expected string is the plain text of the whole document, with a line break between
    // blocks. Replacements run before splits even when they come later in the script: "Hello"
    // first becomes "Jjello", and the split at 4 then gives "Jjel" and "lo". Splits follow script
    // order, so a second one can address the "R-split" run that the first one made. Splitting R
    // twice fails because both would create the same ids. In G, offset 1 lies before the combining
    // mark and 3 within the emoji's surrogate pair.
    const struct {
        const char* name;
        std::vector<RichEditOperation> operations;
        std::variant<std::string, Case> expected;
    } cases[] = {
        {"at the start",
         {splitOp("R", 0)},
         std::string("\nHello\nxy\n\xEF\xBF\xBC\nlink\ne\xCC\x81\xF0\x9F\x98\x80")},
        {"at the end",
         {splitOp("R", 5)},
         std::string("Hello\n\nxy\n\xEF\xBF\xBC\nlink\ne\xCC\x81\xF0\x9F\x98\x80")},
        {"replacement first, whatever the order",
         {splitOp("R", 4), replaceOp("R", 0, 1, "Jj")},
         std::string("Jjel\nlo\nxy\n\xEF\xBF\xBC\nlink\ne\xCC\x81\xF0\x9F\x98\x80")},
        {"then split the new block",
         {splitOp("R", 2), splitOp("R-split", 1, "A3")},
         std::string("He\nl\nlo\nxy\n\xEF\xBF\xBC\nlink\ne\xCC\x81\xF0\x9F\x98\x80")},
        {"block of two runs", {splitOp("S", 1)}, Case::invalidStructuralOperation},
        {"with a replacement",
         {RichEditOperation{Uuid(), EditOperationKind::splitParagraph, "R", {1, 0}, "x", {}}},
         Case::invalidStructuralOperation},
        {"past the end", {splitOp("R", 6)}, Case::invalidStructuralOperation},
        {"inside a cluster", {splitOp("G", 1)}, Case::invalidStructuralOperation},
        {"inside a surrogate pair", {splitOp("G", 3)}, Case::invalidStructuralOperation},
        {"protected run", {splitOp("P", 0)}, Case::protectedRun},
        {"linked run", {splitOp("L", 2)}, Case::sourceInvariantMismatch},
        {"same run twice", {splitOp("R", 1), splitOp("R", 1)}, Case::duplicateIdentifier},
        {"existing block id", {splitOp("R", 1, "C")}, Case::duplicateIdentifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Structural edits are allowed throughout the table, so each refusal comes from the
        // operation itself and not from the flag.
        const auto outcome = run(input, c.operations, true);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(textOf(outcome), *text);
        } else {
            EXPECT_EQ(errorOf(outcome), std::get<Case>(c.expected));
        }
    }
}

TEST(RichEditScriptExecutorTest, MergesAdjacentEditableParagraphs) {
    RichBlock first = block("A", {textRun("R1", "one ")}, RichBlockKind::heading);
    first.endsWithSoftBreak = true;
    RichBlock second =
        block("B", {textRun("R2", "two "), textRun("R3", "three")}, RichBlockKind::listItem);
    // A depth of 0 is still a present value. If the merge took over the second block's list
    // fields, the check for an absent depth below would notice it.
    second.listDepth = 0;
    const auto input = document({first, second, block("C", {textRun("R4", "four")}),
                                 block("D", {objectRun("P", "o", "s")})});

    // The first block keeps its id, kind and soft break, and the second block only contributes its
    // runs. These are appended as they are, not fused into one, so their ids stay valid for later
    // operations.
    const auto merged = std::get<RichSelectionDocument>(run(input, {mergeOp("R1", "B")}, true));
    ASSERT_EQ(merged.blocks.size(), 3u);
    EXPECT_EQ(merged.blocks[0].id, "A");
    EXPECT_EQ(merged.blocks[0].kind, RichBlockKind::heading);
    EXPECT_TRUE(merged.blocks[0].endsWithSoftBreak);
    EXPECT_FALSE(merged.blocks[0].listDepth);
    EXPECT_EQ(merged.blocks[0].runs,
              (std::vector{textRun("R1", "one "), textRun("R2", "two "), textRun("R3", "three")}));

    auto withReplacement = mergeOp("R1", "B");
    // A merge disregards its replacement text, whereas a split that carries one is refused.
    withReplacement.replacement = "ignored";
    EXPECT_EQ(textOf(run(input, {withReplacement}, true)), "one two three\nfour\n\xEF\xBF\xBC");
    // The split turns "four" into "fo" and "ur", and the merge joins them again through the id
    // "C-split", which exists only once the split has been applied. Structural operations
    // therefore see the results of earlier ones.
    EXPECT_EQ(textOf(run(input, {splitOp("R4", 2), mergeOp("R4", "C-split")}, true)),
              "one \ntwo three\nfour\n\xEF\xBF\xBC");

    // The blocks stand in the order A, B, C, D, so C is not next to A. D does follow C, but it
    // holds a protected object. An unknown run is reported as a bad structural operation here, not
    // as runNotFound.
    const struct {
        const char* name;
        RichEditOperation operation;
    } refused[] = {
        {"no second block", mergeOp("R1", std::nullopt)},
        {"not adjacent", mergeOp("R1", "C")},
        {"itself", mergeOp("R1", "A")},
        {"unknown run", mergeOp("R9", "B")},
        {"protected run in the second block", mergeOp("R4", "D")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(run(input, {c.operation}, true)), Case::invalidStructuralOperation);
    }
    // The same merge succeeded above, so only the flag can be the reason for this refusal.
    EXPECT_EQ(errorOf(run(input, {mergeOp("R1", "B")}, false)), Case::structuralEditsNotAllowed);
}

// Replace-only scripts against an independent model: each run's result is built left to right,
// with the insertions at a position in reverse script order, then a replacement starting there.
class ReferenceEdit {
public:
    // `result` counts only when `error` is empty. After an error it may already hold the edits of
    // runs handled earlier.
    struct Expectation {
        std::optional<Case> error;
        bool rangeOrOverlap = false; // either of the two range errors is acceptable
        RichSelectionDocument result;
    };

    static Expectation expect(const RichSelectionDocument& input,
                              const std::vector<RichEditOperation>& operations) {
        Expectation expectation{std::nullopt, false, input};
        // Lists the runs in the order the script first names them. Handling them in this order
        // makes the first faulty one decide the error, as the executor is expected to do.
        std::vector<std::string> order;
        for (const auto& operation : operations) {
            if (std::find(order.begin(), order.end(), operation.runID.str()) == order.end()) {
                order.push_back(operation.runID.str());
            }
        }
        for (const auto& runID : order) {
            // Points into the result document, so writing through it later edits that document.
            // The pointer holds because no block or run is added or removed in the meantime.
            RichTextRun* target = nullptr;
            for (auto& block : expectation.result.blocks) {
                for (auto& run : block.runs) {
                    if (run.id == runID) {
                        target = &run;
                    }
                }
            }
            if (!target) {
                expectation.error = Case::runNotFound;
                return expectation;
            }
            // Tested before any range is looked at, so a protected run wins over a bad range.
            if (!target->editable) {
                expectation.error = Case::protectedRun;
                return expectation;
            }
            // Keeps script order, which the placing of insertions further down relies on.
            std::vector<const RichEditOperation*> group;
            for (const auto& operation : operations) {
                if (operation.runID == runID) {
                    group.push_back(&operation);
                }
            }
            // A copy of the run's original text. All ranges in the group refer to it, so no
            // operation shifts the offsets of another.
            const std::u16string text = unicode::toUtf16(target->text.str());
            const auto bounds = unicode::graphemeBoundariesUtf16(text);
            // A negative offset turns into a huge unsigned number and one past the end is not in
            // the list, so this single lookup also rejects everything out of range.
            const auto onBoundary = [&](std::int64_t p) {
                return std::find(bounds.begin(), bounds.end(), static_cast<std::size_t>(p)) !=
                       bounds.end();
            };
            // Looks at the whole group before judging, since a script can have a bad range and an
            // overlap at once.
            bool valid = true, overlapping = false;
            for (const auto* a : group) {
                const auto start = a->range.location, end = start + a->range.length;
                valid = valid && a->range.length >= 0 && onBoundary(start) && onBoundary(end);
                for (const auto* b : group) {
                    if (a == b) {
                        continue;
                    }
                    const auto bStart = b->range.location, bEnd = bStart + b->range.length;
                    // Two half-open ranges share a unit when each starts before the other ends.
                    // For 1+2 and 2+2 that is 1 < 4 and 2 < 3, so they do. For 0+2 and 2+2 the
                    // test 2 < 2 fails, so they only touch.
                    const bool shareUnit =
                        a->range.length > 0 && b->range.length > 0 && start < bEnd && bStart < end;
                    // Both comparisons are strict, which leaves the edges free: beside 3+2, an
                    // insertion at 4 is inside while 3 and 5 are not. Two insertions never clash
                    // here, because an empty range has no inside.
                    const bool insertionInside =
                        a->range.length == 0 && bStart < start && start < bEnd;
                    overlapping = overlapping || shareUnit || insertionInside;
                }
            }
            if (!valid) {
                expectation.error = Case::invalidUTF16Range;
                // Which of the two faults is found first when both are present is left open, so
                // the flag is set for any bad range, even where nothing overlaps.
                expectation.rangeOrOverlap = true;
                return expectation;
            }
            if (overlapping) {
                expectation.error = Case::overlappingOperations;
                return expectation;
            }
            std::u16string out;
            // Runs one step past the last unit so that insertions at the end of the text are
            // placed too. An empty text still gets its one pass.
            for (std::size_t p = 0; p <= text.size();) {
                std::size_t next = p + 1;
                // Going backwards puts the later insertion in front: X and then Y at the same
                // place come out as "YX".
                for (auto it = group.rbegin(); it != group.rend(); ++it) {
                    if ((*it)->range.length == 0 &&
                        (*it)->range.location == static_cast<std::int64_t>(p)) {
                        out += unicode::toUtf16((*it)->replacement.str());
                    }
                }
                // At most one can match, since two replacements with the same start would have
                // been refused as overlapping.
                const auto replacing = std::find_if(group.begin(), group.end(), [&](const auto* o) {
                    return o->range.length > 0 && o->range.location == static_cast<std::int64_t>(p);
                });
                if (replacing != group.end()) {
                    out += unicode::toUtf16((*replacing)->replacement.str());
                    // Jumps over the replaced units. No insertion gets lost by this, as any
                    // strictly inside the range has already been refused.
                    next = p + static_cast<std::size_t>((*replacing)->range.length);
                } else if (p < text.size()) {
                    // Copies a single UTF-16 unit. The halves of a surrogate pair are copied in
                    // two passes and are together again before the conversion to UTF-8 below.
                    out += text[p];
                }
                p = next;
            }
            target->text = Text(unicode::toUtf8(out));
        }
        return expectation;
    }
};

TEST(RichEditScriptExecutorTest, RandomReplaceScriptsAgreeWithPlainStringEdits) {
    // Clusters of one or two UTF-16 units: ASCII, a composed letter, a letter with a combining
    // mark, an emoji outside the BMP.
    const std::vector<std::string> clusters{"a",        "b",         " ",
                                            "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80"};
    // The seed is fixed, so a failing iteration comes up again when the same build is run once
    // more.
    std::mt19937 random(20261213);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::size_t succeeded = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::vector<RichBlock> blocks;
        std::vector<std::string> runIDs;
        const std::size_t blockCount = 1 + pick(3);
        for (std::size_t b = 0; b < blockCount; ++b) {
            std::vector<RichTextRun> runs;
            for (std::size_t r = pick(3) + 1; r > 0; --r) {
                std::string text;
                // May draw no clusters at all, so runs with empty text occur, in which only an
                // insertion at 0 is valid.
                for (std::size_t c = pick(7); c > 0; --c) {
                    text += clusters[pick(clusters.size())];
                }
                // Numbered over the whole document and not per block, because a repeated id would
                // make the document itself invalid.
                const std::string id = "r" + std::to_string(runIDs.size());
                runIDs.push_back(id);
                runs.push_back(textRun(id, text));
            }
            blocks.push_back(block("b" + std::to_string(b), std::move(runs)));
        }
        // About one document in four ends with a protected run. Its id joins the list, so
        // operations are aimed at it as well.
        if (pick(4) == 0) {
            blocks.back().runs.push_back(objectRun("obj", "o", "s"));
            runIDs.push_back("obj");
        }
        const auto input = document(std::move(blocks));

        std::vector<RichEditOperation> operations;
        for (std::size_t n = pick(5); n > 0; --n) {
            // One operation in forty names a run that does not exist. It is kept rare because such
            // an operation makes the whole script fail.
            const std::string runID = pick(40) == 0 ? "missing" : runIDs[pick(runIDs.size())];
            std::int64_t length = static_cast<std::int64_t>(pick(4));
            // Together with the zeros drawn above, this makes half of all operations insertions:
            // 1/4 plus a third of the remaining 3/4.
            if (pick(3) == 0) {
                length = 0;
            }
            // Locations go up to 11 while a run has at most 12 units, six clusters of two, and
            // often far fewer. Many ranges therefore miss the text or cut through a cluster, which
            // is what exercises the refusals.
            operations.push_back(replaceOp(runID, static_cast<std::int64_t>(pick(12)), length,
                                           clusters[pick(clusters.size())]));
        }
        const auto expectation = ReferenceEdit::expect(input, operations);
        const auto outcome = run(input, operations);
        SCOPED_TRACE(iteration);
        if (!expectation.error) {
            ASSERT_EQ(errorOf(outcome), std::nullopt);
            const auto& result = std::get<RichSelectionDocument>(outcome);
            // Compares whole documents, so a change to a run that no operation named would show up
            // as well.
            ASSERT_EQ(result, expectation.result);
            ASSERT_EQ(result.plainText(), expectation.result.plainText());
            ++succeeded;
        } else if (expectation.rangeOrOverlap) {
            // With a bad range in the group, either of the two range errors is accepted, but a
            // success or any other error still fails.
            const auto error = errorOf(outcome);
            ASSERT_TRUE(error == Case::invalidUTF16Range || error == Case::overlappingOperations);
        } else {
            ASSERT_EQ(errorOf(outcome), expectation.error);
        }
    }
    // The generator must exercise successful edits, not only refusals.
    EXPECT_GT(succeeded, 600u);
}

} // namespace
} // namespace murla
