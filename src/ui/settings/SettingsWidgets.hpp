#pragma once

// The small pieces the settings panes (and the guided setup) are built from.

#include <QString>

#include <string_view>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace murla::ui {

// UTF-8 text for a widget.
QString qs(std::string_view text);

// Explanatory text under a control: wraps, secondary colour, a little smaller than the body.
QLabel* caption(const QString& text, QWidget* parent);

// A pane's frame: a frameless scroll area filling `pane`, whose content starts with the pane's
// bold title at 1.3 times the body size. The sections go into `layout`, parented to `content`.
struct ScrollingPane {
    QWidget* content = nullptr;
    QVBoxLayout* layout = nullptr;
};
ScrollingPane makeScrollingPane(QWidget& pane, const QString& title);

} // namespace murla::ui
