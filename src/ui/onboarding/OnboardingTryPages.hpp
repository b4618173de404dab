#pragma once

// The last two pages: practising the review surface on a built-in sample (nothing reaches
// another application) with a dictation to try, and the closing page naming the active route.

#include "ui/onboarding/OnboardingPage.hpp"

class QAbstractButton;
class QLabel;

namespace murla::ui {

class DiffPreviewView;
class SymbolLabel;

class OnboardingTryPage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingTryPage(OnboardingView& view);

    void refresh() override;

    DiffPreviewView* preview() const { return preview_; }
    SymbolLabel* hintSymbol() const { return hintSymbol_; }
    QLabel* hintLabel() const { return hint_; }
    QAbstractButton* tryDictateButton() const { return tryDictate_; }
    // The state's status line, shown under Try Dictate while there is one.
    QLabel* statusLabel() const { return status_; }

private:
    DiffPreviewView* preview_ = nullptr;
    SymbolLabel* hintSymbol_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* tryDictate_ = nullptr;
    QLabel* status_ = nullptr;
};

class OnboardingSuccessPage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingSuccessPage(OnboardingView& view);

    void refresh() override;

    SymbolLabel* seal() const { return seal_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* summaryLabel() const { return summary_; }

private:
    SymbolLabel* seal_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace murla::ui
