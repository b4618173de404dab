#pragma once

// The compact picker of one language of the translation pair: a button showing its caption, the
// current language's name and code, that pops up the twelve offered languages ("English (en)",
// …) with a check on the current one. Choosing writes the name, then the code.

#include "app/settings/TranslationLanguageCatalog.hpp"

#include <QToolButton>

#include <functional>
#include <string>

class QLabel;
class QMenu;

namespace murla::ui {

class TranslationLanguageMenu : public QToolButton {
    Q_OBJECT

public:
    TranslationLanguageMenu(const QString& title, TranslationPairSide side,
                            QWidget* parent = nullptr);

    // Name first, then code.
    std::function<void(const std::string& name)> onNameChosen;
    std::function<void(const std::string& code)> onCodeChosen;

    void setStoredLanguage(const std::string& name, const std::string& code);
    const TranslationLanguageOption& currentOption() const { return current_; }
    QMenu* languageMenu() const { return menu_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* codeLabel() const { return code_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TranslationPairSide side_;
    TranslationLanguageOption current_;
    QMenu* menu_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* code_ = nullptr;
};

} // namespace murla::ui
