/*
 * Declares three setup pages as widgets, plus a row with two language menus that the last of them
 * carries. Each page is built with a reference to its OnboardingView; the processing and
 * permissions pages also override refresh(), which the view calls to bring the current page up to
 * date. The accessors hand out child widgets as plain pointers and pass on no ownership.
 */
#pragma once

// The first three pages of the guided setup: welcome, the processing track with its rows, and
// the permissions with the translation pair.

#include "ui/onboarding/OnboardingPage.hpp"

#include <array>

class QLabel;
class QVBoxLayout;

namespace murla::ui {

class ChecklistRow;
class EmailCodeSignInCard;
class TrackCard;
class TranslationLanguageMenu;

class OnboardingWelcomePage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingWelcomePage(OnboardingView& view);
};

// The translation-language card: the pair's label and one menu per side.
class TranslationPairRow : public QWidget {
    Q_OBJECT

public:
    TranslationPairRow(OnboardingView& view, QWidget* parent);

    void refresh();
    QLabel* pairLabel() const { return pair_; }
    TranslationLanguageMenu* firstMenu() const { return first_; }
    TranslationLanguageMenu* secondMenu() const { return second_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Held by reference, so the view must outlive the row.
    OnboardingView& view_;
    QLabel* pair_ = nullptr;
    TranslationLanguageMenu* first_ = nullptr;
    TranslationLanguageMenu* second_ = nullptr;
};

class OnboardingProcessingPage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingProcessingPage(OnboardingView& view);

    // OnboardingView::refresh() calls it right after making the page and again on later refreshes,
    // so it must bear running repeatedly with nothing new.
    void refresh() override;

    // The order in cards_ is fixed: index 0 is the cloud card and index 1 the local one.
    TrackCard* cloudCard() const { return cards_[0]; }
    TrackCard* localCard() const { return cards_[1]; }
    QLabel* activationNote() const { return note_; }
    // Null while the sign-in card shows instead.
    ChecklistRow* cloudAccountRow() const;
    EmailCodeSignInCard* signInCard() const { return signInCard_; }
    ChecklistRow* cloudUsageRow() const { return usage_; }
    QLabel* usageError() const { return usageError_; }
    QLabel* localModelError() const { return localError_; }
    ChecklistRow* localModelRow() const { return local_; }

private:
    std::array<TrackCard*, 2> cards_{};
    QLabel* note_ = nullptr;
    ChecklistRow* account_ = nullptr;
    EmailCodeSignInCard* signInCard_ = nullptr;
    ChecklistRow* usage_ = nullptr;
    QLabel* usageError_ = nullptr;
    QLabel* localError_ = nullptr;
    ChecklistRow* local_ = nullptr;
};

class OnboardingPermissionsPage : public OnboardingPage {
    Q_OBJECT

public:
    explicit OnboardingPermissionsPage(OnboardingView& view);

    void refresh() override;

    ChecklistRow* accessibilityRow() const { return accessibility_; }
    ChecklistRow* microphoneRow() const { return microphone_; }
    TranslationPairRow* translationPairRow() const { return pair_; }

private:
    ChecklistRow* accessibility_ = nullptr;
    ChecklistRow* microphone_ = nullptr;
    TranslationPairRow* pair_ = nullptr;
};

} // namespace murla::ui
