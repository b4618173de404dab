#pragma once

// One line of a status list: the title with its symbol, both in the row's tint, then the value in
// the secondary colour (at most two lines). The row reads as one element to assistive technology.

#include "app/settings/GeneralPaneState.hpp"

#include <QWidget>

class QLabel;

namespace murla::ui {

class SymbolLabel;

class StatusRow : public QWidget {
    Q_OBJECT

public:
    explicit StatusRow(QWidget* parent = nullptr);

    void setContent(const general_pane::StatusRowContent& content);
    const general_pane::StatusRowContent& content() const { return content_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* valueLabel() const { return value_; }
    SymbolLabel* symbol() const { return symbol_; }

private:
    general_pane::StatusRowContent content_;
    SymbolLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
};

QColor statusTintColor(general_pane::StatusTint tint);

} // namespace murla::ui
