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

protected:
    void showEvent(QShowEvent* event) override;

private:
    FloatingPreviewView* content_ = nullptr;
};

} // namespace murla::ui
