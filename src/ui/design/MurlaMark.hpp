#pragma once

// The brand mark: the product's initial in bold on a rounded square.

#include <QColor>
#include <QWidget>

namespace murla::ui {

class MurlaMark : public QWidget {
public:
    MurlaMark(double size, QColor foreground, QColor background, QWidget* parent = nullptr);

    // The letter at 0.52 of the side; corners of 0.28 of the side.
    double letterPointSize() const { return size_ * 0.52; }
    double cornerRadius() const { return size_ * 0.28; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    QColor foreground_;
    QColor background_;
};

} // namespace murla::ui
