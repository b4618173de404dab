#pragma once

// The floating review panel: a frameless tool window above other windows on every desktop,
// hosting the floating review content. It is hidden, never closed, between reviews.

#include "ui/review/FloatingPreviewView.hpp"

#include <QWidget>

namespace murla::ui {

class RewritePreviewPanel : public QWidget {
    Q_OBJECT

public:
    RewritePreviewPanel(RewritePreviewFloatingInputs inputs, FloatingPreviewCallbacks callbacks);

    FloatingPreviewView* content() const { return content_; }
    // Replaces the content (another state object's review).
    void setContent(RewritePreviewFloatingInputs inputs, FloatingPreviewCallbacks callbacks);

    // The radius of the card's corners, which the window's shape follows.
    static constexpr double kCornerRadius = 18;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Without a compositing manager a translucent window shows black where it should be clear:
    // the rounded card then cuts the window to its shape instead.
    void updateShape();

    FloatingPreviewView* content_ = nullptr;
};

} // namespace murla::ui
