#pragma once

// The receipt of an applied rewrite: what was applied where, Done, Copy, and Undo with a live
// countdown while the undo window is open ("Undo expired" once the owner says it closed). Its
// keyboard focus follows the requested target and is reported back, like the review card's.

#include "app/review/AcceptedRewritePreviewRecords.hpp"
#include "app/review/RewritePreviewFocusPlan.hpp"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace murla::ui {

class MellowButton;

struct AppliedRewriteReceiptInputs {
    AppliedRewriteReceipt receipt;
    bool canUndo = false;
    std::optional<RewritePreviewFocusTarget> requestedFocus;

    bool operator==(const AppliedRewriteReceiptInputs&) const = default;
};

struct AppliedRewriteReceiptCallbacks {
    std::function<void()> onDone;
    std::function<void()> onCopy;
    std::function<void()> onUndo;
    std::function<void(std::optional<RewritePreviewFocusTarget>)> onFocusChange;
    // The clock the countdown reads.
    std::function<std::chrono::system_clock::time_point()> now;
};

class AppliedRewriteReceiptView : public QWidget {
    Q_OBJECT

public:
    AppliedRewriteReceiptView(AppliedRewriteReceiptInputs inputs,
                              AppliedRewriteReceiptCallbacks callbacks, QWidget* parent = nullptr);
    ~AppliedRewriteReceiptView() override;

    void setInputs(AppliedRewriteReceiptInputs inputs);
    // Reads the clock and redraws the countdown (the view's timer does this every second).
    void tick();

    std::optional<RewritePreviewFocusTarget> keyboardFocus() const;
    QWidget* controlFor(const RewritePreviewFocusTarget& target) const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void applyRequestedFocus();
    void focusChanged();

    AppliedRewriteReceiptInputs inputs_;
    AppliedRewriteReceiptCallbacks callbacks_;
    bool shown_ = false;
    std::optional<RewritePreviewFocusTarget> reportedFocus_;
    QMetaObject::Connection focusConnection_;
    QLabel* confirmation_ = nullptr;
    MellowButton* doneButton_ = nullptr;
    MellowButton* copyButton_ = nullptr;
    MellowButton* undoButton_ = nullptr;
    QLabel* expired_ = nullptr;
    QTimer* timer_ = nullptr;
};

// The confirmation row of an applied change: a green bar, "Change applied" and a sentence.
QWidget* makeAppliedConfirmationRow(const QString& text, QLabel** textLabel, QWidget* parent);

// A pale accent card with a rule border, as the applied and applying cards are drawn.
void paintAccentCard(QWidget& widget);

} // namespace murla::ui
