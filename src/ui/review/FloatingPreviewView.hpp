#pragma once

// The content of the floating review panel: a brand header (not during review), whichever card
// fits the rewrite loop (receipt, applied summary, review card, applying card) and the status
// line. With nothing to show it asks its host to hide the panel.

#include "app/review/RewritePreviewFloatingContent.hpp"
#include "ui/review/AppliedRewriteReceiptView.hpp"
#include "ui/review/DiffPreviewView.hpp"

#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace murla::ui {

class MellowButton;

struct FloatingPreviewCallbacks {
    // The review card's actions; its onDone is the state object's dismissPreview.
    DiffPreviewCallbacks review;
    // The header's close button (dismissPreview).
    std::function<void()> onClose;
    // The receipt card.
    std::function<void()> onReceiptDone;
    std::function<void()> onReceiptCopy;
    std::function<void()> onReceiptUndo;
    // The applied summary: Done (clear the undo offer, then dismiss), Copy (the proposed text,
    // with "Correction copied."), Undo (the pending undo).
    std::function<void()> onSummaryDone;
    std::function<void()> onSummaryCopy;
    std::function<void()> onSummaryUndo;
    // Nothing to show: hide the panel.
    std::function<void()> onEmpty;
    std::function<std::chrono::system_clock::time_point()> now;
};

class FloatingPreviewView : public QWidget {
    Q_OBJECT

public:
    FloatingPreviewView(RewritePreviewFloatingInputs inputs, FloatingPreviewCallbacks callbacks,
                        QWidget* parent = nullptr);

    void setInputs(RewritePreviewFloatingInputs inputs);
    const RewritePreviewFloatingContent& content() const { return content_; }

    // The review card while one is shown, for the panel to measure and route keys into.
    DiffPreviewView* reviewCard() const { return reviewCard_; }
    AppliedRewriteReceiptView* receiptCard() const { return receiptCard_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* makeAppliedSummary();
    QWidget* makeApplyingCard();

    RewritePreviewFloatingInputs inputs_;
    FloatingPreviewCallbacks callbacks_;
    RewritePreviewFloatingContent content_;
    bool built_ = false;

    QWidget* header_ = nullptr;
    QLabel* headerAppName_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* contentWidget_ = nullptr;
    DiffPreviewView* reviewCard_ = nullptr;
    AppliedRewriteReceiptView* receiptCard_ = nullptr;
    QLabel* summaryText_ = nullptr;
    MellowButton* summaryCopy_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace murla::ui
