#pragma once

// A small coloured dot on a pale halo telling good, warning or muted (no halo).

#include <QWidget>

namespace murla::ui {

class StatusDot : public QWidget {
public:
    enum class Kind { good, warning, muted };

    StatusDot(Kind kind, double size, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);

    // The halo's square: the dot's size plus 6.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    double size_;
};

} // namespace murla::ui
