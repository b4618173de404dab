#pragma once

// A label showing one system symbol in a colour. It keeps the symbol's name (the "symbolName"
// property), so tests and the accessibility tree can tell which symbol shows.

#include <QColor>
#include <QLabel>

#include <string>
#include <string_view>

namespace murla::ui {

class SymbolLabel : public QLabel {
    Q_OBJECT

public:
    explicit SymbolLabel(int side = 16, QWidget* parent = nullptr);

    // Redraws only when the name or the colour changed.
    void setSymbol(std::string_view name, const QColor& color);
    const std::string& symbolName() const { return name_; }
    const QColor& symbolColor() const { return color_; }

private:
    int side_;
    std::string name_;
    QColor color_;
};

} // namespace murla::ui
