/*
 * Counts, exports and clears the rewrite history through coroutine tasks started on the state's
 * main thread, and shows the outcome in a small group of controls. Showing the section, choosing
 * another period, a new history revision and the end of an export or deletion all lead to
 * refreshCounts, whose task reports to finishReload. Export and deletion share isWorking_, so they
 * exclude each other, and both end in finishOperation. Labels and buttons are derived from the
 * stored fields by updateControls, which must run after those fields change.
 */
#include "ui/settings/RewriteHistorySection.hpp"

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateHelpers.hpp"
#include "base/ExceptionText.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/storage/RewriteHistoryArchive.hpp"
#include "ui/design/Palette.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace murla::ui {

namespace {

std::string describe(const std::exception_ptr& error) {
    return describeException(error, "The operation could not be completed.");
}

} // namespace

// The count reload and the two operations run as tasks on the main thread. They hold the state
// object for their run and write back only while the section still exists.
struct RewriteHistorySection::Reload {
    // Static on purpose: the coroutine can resume after the section is destroyed, so it has no
    // `this`. The QPointer turns null by then and is tested after the last co_await, with no
    // suspension between the test and the call.
    static Task<void> run(std::shared_ptr<MurlaAppState> state,
                          QPointer<RewriteHistorySection> section, RewriteHistoryPeriod period,
                          std::uint64_t generation) {
        int entries = 0;
        int all = 0;
        std::exception_ptr error;
        try {
            // Both queries share one try block, so the two counts are reported together or not at
            // all. If the period yields 3 entries and the query for all of them then throws,
            // finishReload gets 0 and 0 with the failure flag set.
            entries = static_cast<int>((co_await state->rewriteHistoryEntries(period)).size());
            all = static_cast<int>(
                (co_await state->rewriteHistoryEntries(RewriteHistoryPeriod::all)).size());
        } catch (...) {
            error = std::current_exception();
        }
        if (section) {
            section->finishReload(generation, error ? 0 : entries, error ? 0 : all,
                                  error ? describe(error) : std::string(), error != nullptr);
        }
    }
};

struct RewriteHistorySection::Operation {
    static Task<void> exportHistory(std::shared_ptr<MurlaAppState> state,
                                    QPointer<RewriteHistorySection> section,
                                    SaveFileChooser* chooser, RewriteHistoryPeriod period) {
        std::exception_ptr error;
        try {
            // The archive is built before the user is asked, because its file name is the name the
            // dialog suggests.
            std::shared_ptr<RewriteHistoryExportFile> archive =
                co_await state->makeRewriteHistoryArchive(period);
            std::optional<std::filesystem::path> destination;
            // Without a section there is no window to ask over, and the chooser is only promised
            // to live as long as the section. The destination then stays none, just as after a
            // cancel.
            if (section) {
                SaveFileRequest request;
                request.title = QStringLiteral("Share History");
                request.suggestedName = qs(archive->path().filename().string());
                request.filter = QStringLiteral("ZIP archive (*.zip)");
                // A modal dialog runs its own event loop, so the section can disappear while it is
                // open; that is why the pointer is tested again at the end.
                destination = chooser->chooseSaveLocation(section->window(), request);
            }
            // A cancelled dialog writes nothing; the temporary archive goes either way.
            co_await state->exportRewriteHistory(std::move(archive), std::move(destination));
        } catch (...) {
            error = std::current_exception();
        }
        if (section) {
            section->finishOperation(error ? describe(error) : std::string());
        }
    }

    static Task<void> clear(std::shared_ptr<MurlaAppState> state,
                            QPointer<RewriteHistorySection> section) {
        std::exception_ptr error;
        try {
            co_await state->clearRewriteHistory();
        } catch (...) {
            error = std::current_exception();
        }
        if (section) {
            // An empty text means success, both here and for an export.
            section->finishOperation(error ? describe(error) : std::string());
        }
    }
};

RewriteHistorySection::RewriteHistorySection(MurlaAppState& state, SaveFileChooser& chooser,
                                             QWidget* parent)
    : QGroupBox(QStringLiteral("History"), parent), state_(state), chooser_(chooser) {
    setObjectName(QStringLiteral("rewriteHistorySection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption(
        QStringLiteral("Stored locally on this computer. Nothing is uploaded automatically."),
        this));

    auto* periodRow = new QHBoxLayout();
    periodRow->addWidget(new QLabel(QStringLiteral("Period"), this));
    periodRow->addStretch(1);
    period_ = new QComboBox(this);
    period_->setObjectName(QStringLiteral("historyPeriod"));
    period_->setAccessibleName(QStringLiteral("Period"));
    for (const auto& entry : EnumTable<RewriteHistoryPeriod>::entries) {
        // The enum value travels with the item, so period() casts it back without depending on the
        // row or the displayed name.
        period_->addItem(qs(displayName(entry.value)), static_cast<int>(entry.value));
    }
    periodRow->addWidget(period_);
    layout->addLayout(periodRow);

    auto* entriesRow = new QHBoxLayout();
    entriesRow->addWidget(new QLabel(QStringLiteral("Entries"), this));
    entriesRow->addStretch(1);
    entries_ = new QLabel(QStringLiteral("0"), this);
    entries_->setObjectName(QStringLiteral("historyEntries"));
    entriesRow->addWidget(entries_);
    layout->addLayout(entriesRow);

    auto* buttons = new QHBoxLayout();
    share_ = new QPushButton(QStringLiteral("Share History"), this);
    share_->setObjectName(QStringLiteral("historyShare"));
    delete_ = new QPushButton(QStringLiteral("Delete History"), this);
    delete_->setObjectName(QStringLiteral("historyDelete"));
    buttons->addWidget(share_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    status_ = caption(QString(), this);
    status_->setObjectName(QStringLiteral("historyStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    // Connected after the items are added: the first item added to an empty combo box changes its
    // current index and would start a reload during construction.
    connect(period_, &QComboBox::currentIndexChanged, this, [this] { refreshCounts(); });
    connect(share_, &QPushButton::clicked, this, [this] { startExport(); });
    connect(delete_, &QPushButton::clicked, this, [this] { askToDelete(); });
    revision_ = state_.rewriteHistoryRevision.observe(
        [this](const std::uint64_t&, const std::uint64_t&) { refreshCounts(); });
    // Both counts are still 0, so both buttons start disabled until a reload has answered.
    updateControls();
}

RewriteHistorySection::~RewriteHistorySection() = default;

RewriteHistoryPeriod RewriteHistorySection::period() const {
    return static_cast<RewriteHistoryPeriod>(period_->currentData().toInt());
}

std::string RewriteHistorySection::statusMessage() const {
    return operationError_.empty() ? loadError_ : operationError_;
}

void RewriteHistorySection::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // Exports an earlier run left behind go first; the file work stays off the main thread.
    state_.blockingExecutor().post(
        [paths = state_.paths()] { purgeRewriteHistoryTemporaryFiles(paths); });
    refreshCounts();
}

void RewriteHistorySection::refreshCounts() {
    // Each reload takes a new number. If the period changes twice quickly, reloads 1 and 2 both
    // run; should 2 finish first, the late answer of 1 is dropped because 1 no longer equals the
    // current generation.
    const std::uint64_t generation = ++reloadGeneration_;
    spawn(state_.mainThread(),
          Reload::run(state_.shared_from_this(), QPointer<RewriteHistorySection>(this), period(),
                      generation));
}

void RewriteHistorySection::finishReload(std::uint64_t generation, int entries, int all,
                                         std::string error, bool failed) {
    if (generation != reloadGeneration_) {
        return; // a later reload answers instead
    }
    entryCount_ = entries;
    allEntryCount_ = all;
    hasLoadError_ = failed;
    loadError_ = std::move(error);
    updateControls();
}

void RewriteHistorySection::askToDelete() {
    // Set for as long as a confirmation is open, so a second request does not stack another dialog
    // on it.
    if (confirmation_ != nullptr) {
        return;
    }
    confirmation_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete all rewrite history?"),
                        QStringLiteral("Delete all rewrite history?"), QMessageBox::NoButton, this);
    confirmation_->setObjectName(QStringLiteral("historyDeleteConfirmation"));
    confirmation_->setInformativeText(QStringLiteral(
        "This removes the locally stored input and corrected text from this computer."));
    QPushButton* confirm =
        confirmation_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("historyDeleteConfirm"));
    QPushButton* cancel = confirmation_->addButton(QMessageBox::Cancel);
    // Pressing Enter without choosing cancels instead of deleting.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is read before the pointer is cleared. Clearing it is required because
    // the box deletes itself on close, and it also lets the next request open a new one. Any
    // answer other than the Delete button leaves the history alone.
    connect(confirmation_, &QMessageBox::finished, this, [this, confirm] {
        const bool deleting = confirmation_->clickedButton() == confirm;
        confirmation_ = nullptr;
        if (deleting) {
            startDelete();
        }
    });
    // Returns at once; the answer arrives through the finished signal.
    confirmation_->open();
}

void RewriteHistorySection::startExport() {
    // The count is that of the chosen period, so an empty period is not exported even when other
    // periods have entries.
    if (isWorking_ || entryCount_ == 0) {
        return;
    }
    isWorking_ = true;
    operationError_.clear();
    updateControls();
    spawn(state_.mainThread(),
          Operation::exportHistory(state_.shared_from_this(), QPointer<RewriteHistorySection>(this),
                                   &chooser_, period()));
}

void RewriteHistorySection::startDelete() {
    // No count is checked here, unlike for an export: after a failed reload the counts are 0, yet
    // deletion must stay possible.
    if (isWorking_) {
        return;
    }
    isWorking_ = true;
    operationError_.clear();
    updateControls();
    spawn(state_.mainThread(),
          Operation::clear(state_.shared_from_this(), QPointer<RewriteHistorySection>(this)));
}

void RewriteHistorySection::finishOperation(std::string error) {
    isWorking_ = false;
    operationError_ = std::move(error);
    // The controls are updated before the reload, so the buttons and the error respond at once;
    // the old counts stay until the reload answers. The reload follows a failed operation too.
    updateControls();
    refreshCounts();
}

void RewriteHistorySection::updateControls() {
    entries_->setText(QString::number(entryCount_));
    // The two buttons look at different counts: with 0 entries in the chosen period and 12
    // overall, Share is disabled and Delete enabled.
    share_->setEnabled(entryCount_ > 0 && !isWorking_);
    // An unreadable history can still be deleted.
    delete_->setEnabled(!isWorking_ && (allEntryCount_ > 0 || hasLoadError_));
    const std::string message = statusMessage();
    status_->setText(qs(message));
    status_->setVisible(!message.empty());
}

} // namespace murla::ui
