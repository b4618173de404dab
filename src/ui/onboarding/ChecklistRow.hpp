#pragma once

// The status row of the setup pages (permissions, account, local models): mirrors a
// ChecklistRowInputs and runs its action from the button.

#include "app/onboarding/OnboardingFlow.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace murla::ui {

class SymbolLabel;

QColor checklistTintColor(ChecklistTint tint);

class ChecklistRow : public QWidget {
    Q_OBJECT

public:
    explicit ChecklistRow(QWidget* parent = nullptr);

    // `action` empty: no button. `signingIn` disables a "Sign in" button.
    void setInputs(const ChecklistRowInputs& inputs, std::function<void()> action,
                   bool signingIn = false);
    const ChecklistRowInputs& inputs() const { return inputs_; }

    SymbolLabel* icon() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* detailLabel() const { return detail_; }
    // Null while the row has no button.
    QPushButton* button() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChecklistRowInputs inputs_;
    std::function<void()> action_;
    SymbolLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace murla::ui
