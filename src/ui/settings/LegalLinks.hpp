#pragma once

// The legal-document links of the account section and the Advanced pane
// (`CanonicalLegalLinks`), and the age and consent checkbox of the sign-in card
// (`LegalAcceptanceControls`). Both mirror the documents they are given; a link opens only an
// https address, through LinkOpener, and the address never reaches Qt's own link handling.

#include "app/settings/LegalDocumentRules.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;

namespace murla::ui {

class CanonicalLegalLinks : public QWidget {
    Q_OBJECT

public:
    explicit CanonicalLegalLinks(QWidget* parent = nullptr);

    // `loadFailed`: the last fetch of the documents failed.
    void setDocuments(const std::optional<AuthLegalDocuments>& documents, bool loadFailed = false);
    const CanonicalLegalLinksContent& content() const { return content_; }
    // The link labels shown, in order (empty while loading).
    const std::vector<QLabel*>& linkLabels() const { return links_; }
    QLabel* loadingLabel() const { return loading_; }

private:
    CanonicalLegalLinksContent content_;
    bool built_ = false;
    QHBoxLayout* row_ = nullptr;
    std::vector<QLabel*> links_;
    QLabel* loading_ = nullptr;
};

class LegalAcceptanceControls : public QWidget {
    Q_OBJECT

public:
    explicit LegalAcceptanceControls(bool compact, QWidget* parent = nullptr);

    // Called when the user ticks or unticks the box.
    std::function<void(bool accepted)> onConsentChanged;

    // `enabled` false: the whole control waits (the card is busy).
    void setInputs(bool consentAccepted, const std::optional<AuthLegalDocuments>& documents,
                   bool enabled);
    const LegalAcceptanceContent& content() const { return content_; }

    QCheckBox* checkBox() const { return checkBox_; }
    QLabel* termsLabel() const { return terms_; }
    QLabel* privacyLabel() const { return privacy_; }
    QLabel* plainDocumentsLabel() const { return plainDocuments_; }
    QLabel* noticeLabel() const { return notice_; }

private:
    LegalAcceptanceContent content_;
    QCheckBox* checkBox_ = nullptr;
    QLabel* terms_ = nullptr;
    QLabel* ampersand_ = nullptr;
    QLabel* privacy_ = nullptr;
    QLabel* plainDocuments_ = nullptr;
    QLabel* notice_ = nullptr;
};

} // namespace murla::ui
