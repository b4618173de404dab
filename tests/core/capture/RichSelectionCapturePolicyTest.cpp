/*
 * Checks which capture operations each policy mode grants and which reason it gives for a refusal.
 * A table of modes drives the three ways of asking, decision, allows and allowedOperations, and
 * they must agree. The other tests cover the decision's own constructor, the preset policies and
 * the raw texts used in JSON.
 */
#include "core/capture/RichSelectionCapturePolicy.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace murla {
namespace {

using Operation = RichSelectionCaptureOperation;
using Mode = RichSelectionCaptureMode;
using CaptureReason = RichSelectionCaptureDenialReason;
using CaptureDecision = RichSelectionCaptureDecision;

TEST(RichSelectionCapturePolicyTest, DecisionTable) {
    struct Row {
        Mode mode;
        std::optional<CaptureReason> inventory, richRead, clipboard; // nothing: allowed
    };
    // Each mode grants what the one above it grants and one operation more, from nothing up to
    // inventory and rich read. Clipboard mutation is refused in all three.
    const std::vector<Row> table{
        {Mode::plainTextOnly, CaptureReason::plainTextOnly, CaptureReason::richPayloadReadForbidden,
         CaptureReason::clipboardMutationForbidden},
        {Mode::metadataOnly, std::nullopt, CaptureReason::richPayloadReadForbidden,
         CaptureReason::clipboardMutationForbidden},
        {Mode::richPayloadRead, std::nullopt, std::nullopt,
         CaptureReason::clipboardMutationForbidden},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(rawValue(row.mode)));
        const RichSelectionCapturePolicy policy{row.mode};
        // Grants are gathered in the order of the loop below, and the vector comparison at the end
        // makes that order part of the contract: the rich read mode must give inventory first,
        // then rich read.
        std::vector<Operation> granted;
        for (const auto& [operation, reason] :
             {std::pair{Operation::pasteboardFlavorInventory, row.inventory},
              std::pair{Operation::richPayloadRead, row.richRead},
              std::pair{Operation::clipboardMutation, row.clipboard}}) {
            const auto decision = policy.decision(operation);
            EXPECT_EQ(decision, reason ? CaptureDecision::denied(operation, *reason)
                                       : CaptureDecision::allowed(operation));
            EXPECT_EQ(policy.allows(operation), decision.isAllowed);
            if (decision.isAllowed) {
                granted.push_back(operation);
            }
        }
        EXPECT_EQ(policy.allowedOperations(), granted);
    }
}

TEST(RichSelectionCapturePolicyTest, AnAllowedDecisionDropsItsReason) {
    const CaptureDecision built(Operation::richPayloadRead, true,
                                CaptureReason::richPayloadReadForbidden);
    EXPECT_FALSE(built.denialReason);
    EXPECT_EQ(built, CaptureDecision::allowed(Operation::richPayloadRead));
    // A refusal built without a reason stays without one. It is not filled in from the operation,
    // so it differs from the usual refusal.
    EXPECT_NE(CaptureDecision(Operation::richPayloadRead, false, std::nullopt),
              CaptureDecision::denied(Operation::richPayloadRead,
                                      CaptureReason::richPayloadReadForbidden));
}

TEST(RichSelectionCapturePolicyTest, PresetsAndRawValues) {
    EXPECT_EQ(RichSelectionCapturePolicy::metadataOnly,
              RichSelectionCapturePolicy{RichSelectionCaptureMode::metadataOnly});
    EXPECT_NE(RichSelectionCapturePolicy::metadataOnly, RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_NE(RichSelectionCapturePolicy::richPayloadRead,
              RichSelectionCapturePolicy::plainTextOnly);
    EXPECT_EQ(rawValue(RichSelectionCapturePolicy::richPayloadRead.mode), "rich_payload_read");

    auto operations = allCases<Operation>();
    // Sorting goes by raw text, not by declaration order. The array size is part of the type, so a
    // fourth operation would stop this comparison from compiling until it is listed.
    std::sort(operations.begin(), operations.end(), rawValueLess<Operation>);
    EXPECT_EQ(operations,
              (std::array{Operation::clipboardMutation, Operation::pasteboardFlavorInventory,
                          Operation::richPayloadRead}));

    const OrderedJson raw = "metadata_only";
    EXPECT_EQ(JsonReader(raw).asEnum<Mode>(), Mode::metadataOnly);
    // A hyphen or a capital letter is enough to be refused. Read through JSON, an unknown raw
    // value throws.
    for (const char* wrong : {"metadata-only", "Metadata_Only"}) {
        const OrderedJson json = wrong;
        EXPECT_THROW(JsonReader(json).asEnum<Mode>(), DecodingError) << wrong;
    }
}

} // namespace
} // namespace murla
