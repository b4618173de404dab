#pragma once

// Writing one accepted edit back into a host application at most once per transaction, only while
// the target is the one the edit was made for, and proving the result by reading it back; when
// the proof fails and an undo was prepared, undoing the edit and proving the undo the same way.
// The runner touches no host interface itself: the caller hands it the operations, and the runner
// decides their order, the gates between them and the verdict.

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/Uuid.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/SelectionAnchor.hpp"
#include "integration/engine/TargetContext.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace murla {

enum class ApplyTransactionPhase {
    prepared,
    committing,
    verifying,
    rollingBack,
    succeeded,     // the edit is in place and proved
    refused,       // nothing was changed in the host
    rolledBack,    // the edit was undone and the undo proved
    indeterminate, // the host may hold the edit, part of it or its former text
};

template <> struct EnumTable<ApplyTransactionPhase> {
    using P = ApplyTransactionPhase;
    static constexpr std::array entries{
        EnumEntry{P::prepared, "prepared"},      EnumEntry{P::committing, "committing"},
        EnumEntry{P::verifying, "verifying"},    EnumEntry{P::rollingBack, "rolling_back"},
        EnumEntry{P::succeeded, "succeeded"},    EnumEntry{P::refused, "refused"},
        EnumEntry{P::rolledBack, "rolled_back"}, EnumEntry{P::indeterminate, "indeterminate"},
    };
};

// The target as the reacquire operation finds it at one moment.
struct ApplyTargetState {
    TargetContext target;
    std::string selectedText;
    RichSelectionDocument document;
    SelectionAnchor anchor;
    bool accessibilityTrusted = false;
    bool sensitiveContentAllowed = false;

    bool operator==(const ApplyTargetState&) const = default;
};

struct ApplyTransactionPlan {
    Uuid id;
    Uuid sessionID;
    TargetContext sourceTarget;
    std::string sourceText;
    SelectionAnchor sourceAnchor;
    RichSelectionDocument expectedDocument; // what the selection must read as after the commit
    MutationStrategyID strategy = MutationStrategyID::copyOnly;
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    Timestamp deadline; // the transaction may start only before it
    bool rollbackPrepared = false;
};

struct ApplyCommitEvidence {
    bool mutationMayHaveOccurred = false;
    bool hostReportedSuccess = false; // for the caller's records; the verdict does not use it

    bool operator==(const ApplyCommitEvidence&) const = default;
};

struct ApplyRollbackEvidence {
    bool attempted = false;
    bool verified = false;

    bool operator==(const ApplyRollbackEvidence&) const = default;
};

struct ApplyTransactionResult {
    Uuid transactionID;
    ApplyTransactionPhase phase = ApplyTransactionPhase::refused;
    std::optional<IntegrationDiagnosticCode> diagnostic;
    ApplyRollbackEvidence rollback;

    bool operator==(const ApplyTransactionResult&) const = default;
};

// The transaction ids already claimed. Ids are only ever added, so each id runs once for the life
// of the ledger. Safe to share between threads.
class ApplyTransactionLedger {
public:
    // True when the id was not claimed before.
    bool claim(const Uuid& transactionID);

private:
    std::mutex mutex_;
    std::set<Uuid> claimed_;
};

// The caller's operations. Each may throw; the runner turns a throw into its verdict and drops
// the error.
using ApplyReacquire = std::function<ApplyTargetState()>;
using ApplyCommit = std::function<ApplyCommitEvidence(MutationStrategyID)>;
using ApplyRollback = std::function<ApplyRollbackEvidence()>;

class ApplyTransactionRunner {
public:
    explicit ApplyTransactionRunner(std::shared_ptr<ApplyTransactionLedger> ledger)
        : ledger_(std::move(ledger)) {}

    const std::shared_ptr<ApplyTransactionLedger>& ledger() const { return ledger_; }

    // Never throws. Calls the operations one at a time: reacquire at most four times, commit and
    // rollback at most once each. `now` is checked once, against the plan's deadline, before
    // anything else is called.
    ApplyTransactionResult run(const ApplyTransactionPlan& plan, Timestamp now,
                               const ApplyReacquire& reacquire, const ApplyCommit& commit,
                               const ApplyRollback& rollback) const;

private:
    std::shared_ptr<ApplyTransactionLedger> ledger_;
};

} // namespace murla
