#pragma once

// The word diff as one flowing, selectable, read-only text; in the inline form each change is a
// link whose click the owner turns into a reject or restore. The view changes nothing itself.

#include "app/review/InlineRewriteDiff.hpp"

#include <QTextBrowser>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QTextDocument;

namespace murla::ui {

struct InlineDiffTextInputs {
    std::vector<DiffHunk> hunks;
    std::set<int> rejectedHunkIDs;
    std::optional<int> focusedHunkID;
    InlineRewriteDiffRepresentation representation = InlineRewriteDiffRepresentation::inlined;

    bool operator==(const InlineDiffTextInputs&) const = default;
};

class InlineDiffTextView : public QTextBrowser {
    Q_OBJECT

public:
    explicit InlineDiffTextView(QWidget* parent = nullptr);

    // Installs the rendered text unless it is what is shown already, so an unrelated update keeps
    // the selection; a new text keeps the caret where the selection started, within the text.
    void setInputs(InlineDiffTextInputs inputs);
    const InlineDiffTextInputs& inputs() const { return inputs_; }
    void setOnToggleHunk(std::function<void(const DiffHunk&)> onToggleHunk);

    // What a click on a link does: toggles the changed hunk it names. False when the link names
    // no changed hunk of the current hunks (nothing is called then).
    bool activateLink(const QString& href);

    // The runs written into a document with the diff's fonts, colours and line spacing.
    static void fillDocument(QTextDocument& document,
                             const std::vector<InlineRewriteDiffRun>& runs);
    // The height the laid-out runs take at a width, without insets (the review panel's size).
    static double usedTextHeight(const std::vector<InlineRewriteDiffRun>& runs, double width);
    // The view's height for these runs at a width (600 when none is given).
    static int measuredHeight(const std::vector<InlineRewriteDiffRun>& runs,
                              std::optional<double> width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    InlineDiffTextInputs inputs_;
    std::vector<InlineRewriteDiffRun> shownRuns_;
    // Heights of the shown runs by width. A layout asks for the same widths many times while a
    // window is shown, and each answer lays the whole text out afresh.
    mutable std::map<int, int> heightsByWidth_;
    std::function<void(const DiffHunk&)> onToggleHunk_;
    QString pressedAnchor_;
    QPoint pressedAt_;
};

} // namespace murla::ui
