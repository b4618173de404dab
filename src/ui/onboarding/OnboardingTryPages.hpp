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

private:
    DiffPreviewView* preview_ = nullptr;
    SymbolLabel* hintSymbol_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* tryDictate_ = nullptr;
};

class OnboardingSuccessPage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingSuccessPage(OnboardingView& view);

    void refresh() override;

    SymbolLabel* seal() const { return seal_; }
    QLabel* summaryLabel() const { return summary_; }

private:
    SymbolLabel* seal_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace murla::ui
