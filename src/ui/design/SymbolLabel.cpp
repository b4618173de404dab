/*
 * Shows a named symbol in a fixed square, fetching its pixmap through symbolIcon's shared cache,
 * hence main thread only.
 */
#include "ui/design/SymbolLabel.hpp"

#include "ui/design/SymbolIcon.hpp"

namespace murla::ui {

SymbolLabel::SymbolLabel(int side, QWidget* parent) : QLabel(parent), side_(side) {
    setFixedSize(side, side);
    setAlignment(Qt::AlignCenter);
}

void SymbolLabel::setSymbol(std::string_view name, const QColor& color) {
    if (name == name_ && color == color_) {
        return;
    }
    // Keeps an owned copy: the viewed characters may not outlive this call.
    name_ = std::string(name);
    color_ = color;
    setProperty("symbolName", QString::fromStdString(name_));
    setPixmap(symbolIcon(name, color, side_).pixmap(side_, side_));
}

} // namespace murla::ui
