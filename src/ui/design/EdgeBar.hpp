#pragma once

// A 4 pt upright bar with rounded ends in one colour, set beside the content it marks (the
// accent beside a translation, the green beside an applied revision). It takes the full height
// of its row.

#include <QColor>
#include <QWidget>

namespace murla::ui {

class EdgeBar : public QWidget {
public:
    EdgeBar(QColor fill, QWidget* parent);

    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

} // namespace murla::ui
