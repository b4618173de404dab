#pragma once

// The review card of a proposed rewrite: header with headline, summary and context badges, the
// proposal in its display style, the strip of per-change toggles and the action bar. It mirrors
// its inputs and reports through callbacks; its only own state is keyboard focus, which follows
// `requestedFocus` and is reported back through `onFocusChange`. The floating panel, the popover
// and the onboarding sample share it.

#include "app/review/DiffPreviewCard.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;
class QLayout;
class QVBoxLayout;
class QToolButton;
class QScrollArea;
class QAbstractButton;

namespace murla::ui {

class InlineDiffTextView;
class MellowButton;

struct DiffPreviewCallbacks {
    std::function<void(const DiffHunk&)> onToggleHunk;
    std::function<void()> onCopy;
    std::function<void()> onApply;
    std::function<void()> onReject;
    std::function<void()> onDone;
    std::function<void(std::optional<RewritePreviewFocusTarget>)> onFocusChange;
};

class DiffPreviewView : public QWidget {
    Q_OBJECT

public:
    DiffPreviewView(DiffPreviewInputs inputs, DiffPreviewCallbacks callbacks,
                    QWidget* parent = nullptr);
    ~DiffPreviewView() override;

    void setInputs(DiffPreviewInputs inputs);
    const DiffPreviewInputs& inputs() const { return inputs_; }
    // What the card shows for the current inputs.
    const DiffPreviewCard& card() const { return card_; }

    // The focus target whose control has keyboard focus, if any.
    std::optional<RewritePreviewFocusTarget> keyboardFocus() const;
    // The control bound to a target; null when the card has none (undo, or a hunk not shown).
    QWidget* controlFor(const RewritePreviewFocusTarget& target) const;
    // The diff texts shown (one inline, two in the comparison), for the panel to measure.
    std::vector<InlineDiffTextView*> diffTextViews() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class ContentKind { none, plain, inlined, comparison, replacement };

    void buildFrame();
    QLayout* makeHeader();
    QLayout* makeActionBar();
    void refresh();
    void updateHeader();
    void updateBadges();
    void updateContent();
    void updateChips();
    void updateActions();
    void applyRequestedFocus();
    void focusChanged(QWidget* now);

    DiffPreviewInputs inputs_;
    DiffPreviewCallbacks callbacks_;
    DiffPreviewCard card_;
    bool shown_ = false;
    std::optional<RewritePreviewFocusTarget> reportedFocus_;
    QMetaObject::Connection focusConnection_;

    QWidget* iconTile_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* badgeRow_ = nullptr;
    QHBoxLayout* badgeLayout_ = nullptr;
    std::vector<RewritePreviewBadge> shownBadges_;
    QToolButton* closeButton_ = nullptr;

    QScrollArea* contentArea_ = nullptr;
    ContentKind contentKind_ = ContentKind::none;
    std::vector<InlineDiffTextView*> diffViews_;
    QLabel* revisedLabel_ = nullptr;

    QScrollArea* changeStrip_ = nullptr;
    QHBoxLayout* chipLayout_ = nullptr;
    std::vector<int> chipHunkIds_;
    std::map<int, QAbstractButton*> chips_;

    MellowButton* dismissButton_ = nullptr;
    MellowButton* copyButton_ = nullptr;
    MellowButton* applyButton_ = nullptr;
};

} // namespace murla::ui
