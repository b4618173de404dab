#pragma once

// The "History" section of the General pane: how many accepted rewrites the local history holds
// for a period, its export as a ZIP to a place the user picks, and deleting the whole history
// after a confirmation. The history is the state object's; this section counts, exports and
// clears through its operations and reloads its counts whenever the history changes.
//
// The error of an export or a deletion is kept apart from that of a count reload and shown first,
// so it stays visible until the next operation starts instead of being wiped by the reload that
// follows it. Only the latest count reload writes its counts.

#include "base/Published.hpp"
#include "core/storage/RewriteHistoryStore.hpp"

#include <QGroupBox>

#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace murla {
class MurlaAppState;
}

namespace murla::ui {

class SaveFileChooser;

class RewriteHistorySection : public QGroupBox {
    Q_OBJECT

public:
    // `state` and `chooser` outlive the section.
    RewriteHistorySection(MurlaAppState& state, SaveFileChooser& chooser,
                          QWidget* parent = nullptr);
    ~RewriteHistorySection() override;

    RewriteHistoryPeriod period() const;
    int entryCount() const { return entryCount_; }
    int allEntryCount() const { return allEntryCount_; }
    bool hasLoadError() const { return hasLoadError_; }
    bool isWorking() const { return isWorking_; }
    // The line under the buttons: the operation's error, else the reload's.
    std::string statusMessage() const;

    QComboBox* periodPicker() const { return period_; }
    QLabel* entriesLabel() const { return entries_; }
    QPushButton* shareButton() const { return share_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* statusLabel() const { return status_; }
    // The open confirmation, if any.
    QMessageBox* confirmation() const { return confirmation_; }

    void refreshCounts();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Reload;
    struct Operation;
    void updateControls();
    void askToDelete();
    void startExport();
    void startDelete();
    void finishReload(std::uint64_t generation, int entries, int all, std::string error,
                      bool failed);
    void finishOperation(std::string error);

    MurlaAppState& state_;
    SaveFileChooser& chooser_;
    int entryCount_ = 0;
    int allEntryCount_ = 0;
    bool hasLoadError_ = false;
    bool isWorking_ = false;
    std::string loadError_;
    std::string operationError_;
    std::uint64_t reloadGeneration_ = 0;
    QComboBox* period_ = nullptr;
    QLabel* entries_ = nullptr;
    QPushButton* share_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* status_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    Subscription revision_;
};

} // namespace murla::ui
