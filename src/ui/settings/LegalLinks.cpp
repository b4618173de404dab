/*
 * Shows legal documents as link labels, and the consent row that refers to them. What to show is
 * decided by canonicalLegalLinks and legalAcceptance; the widgets here only apply that content.
 * showLink stores the address and the openable flag as properties on the label, and the click
 * handler from makeLinkLabel reads them when the link is activated. A label can therefore be given
 * another document without being reconnected.
 */
#include "ui/settings/LegalLinks.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/settings/LinkOpener.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

// Shows the link's title. An openable link is an anchor whose href is only a marker: the label
// opens the stored address itself, so Qt never interprets the server's text.
void showLink(QLabel* label, const LegalLink& link) {
    QString text;
    if (link.openable) {
        // The two-argument arg() fills both places in one pass, so a title that itself contains
        // "%1" stays as it is. Escaping makes markup in the title appear as text.
        text = QStringLiteral("<a href=\"murla-legal:open\" style=\"color:%1\">%2</a>")
                   .arg(color(MurlaColor::accent).name(), qs(link.title).toHtmlEscaped());
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setCursor(Qt::PointingHandCursor);
    } else {
        text = qs(link.title);
        // Plain format keeps Qt from guessing that a title with tags is rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->unsetCursor();
    }
    if (label->text() != text) {
        label->setText(text);
    }
    label->setAccessibleName(qs(link.title));
    // Written on each call, even when the text is unchanged, because the address can change under
    // the same title.
    label->setProperty("legalAddress", QString::fromStdString(link.address));
    label->setProperty("legalOpenable", link.openable);
}

QLabel* makeLinkLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    // With external links off, QLabel emits linkActivated instead of opening the href on its own.
    // The handler ignores the href it receives, which is only the marker.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [label](const QString&) {
        if (label->property("legalOpenable").toBool()) {
            LinkOpener::open(label->property("legalAddress").toString().toStdString());
        }
    });
    return label;
}

// Changes one role in a copy of the widget's palette, so its other colours stay as they were.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

CanonicalLegalLinks::CanonicalLegalLinks(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(14);
    loading_ = new QLabel(qs(kLegalLinksLoadingText), this);
    loading_->setFont(textStyleFont(TextStyle::caption));
    setForeground(loading_, secondaryLabel());
    // The loading label keeps layout index 0 and the stretch stays last; setDocuments inserts the
    // links between them.
    row_->addWidget(loading_);
    row_->addStretch(1);
    setDocuments(std::nullopt);
}

void CanonicalLegalLinks::setDocuments(const std::optional<AuthLegalDocuments>& documents,
                                       bool loadFailed) {
    CanonicalLegalLinksContent content = canonicalLegalLinks(documents, loadFailed);
    // built_ forces the first pass through even if the computed content equals the
    // default-constructed content_. Later calls with equal content keep the existing labels.
    if (built_ && content == content_) {
        return;
    }
    built_ = true;
    content_ = std::move(content);
    // Labels leave the layout at once, so the insert positions below are right, but are deleted
    // later, as one of them may still be delivering its click.
    for (QLabel* label : links_) {
        row_->removeWidget(label);
        label->deleteLater();
    }
    links_.clear();
    loading_->setText(qs(content_.caption));
    loading_->setVisible(!content_.showsLinks);
    // Starts after the loading label: two links land at 1 and 2, and the stretch moves to 3.
    int index = 1;
    for (const LegalLink& link : content_.links) {
        QLabel* label = makeLinkLabel(textStyleFont(TextStyle::caption), this);
        showLink(label, link);
        row_->insertWidget(index++, label);
        links_.push_back(label);
    }
}

LegalAcceptanceControls::LegalAcceptanceControls(bool compact, QWidget* parent) : QWidget(parent) {
    const QFont font =
        compact ? textStyleFont(TextStyle::caption2) : textStyleFont(TextStyle::body);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 4 : 7);

    auto* row = new QHBoxLayout();
    row->setSpacing(7);
    checkBox_ = new QCheckBox(this);
    checkBox_->setAccessibleName(qs(kLegalConsentAccessibleName));
    // clicked, unlike toggled, is not emitted by setChecked, so only the user's own action is
    // reported.
    connect(checkBox_, &QCheckBox::clicked, this, [this](bool checked) {
        if (onConsentChanged) {
            onConsentChanged(checked);
        }
    });
    row->addWidget(checkBox_, 0, Qt::AlignVCenter);

    auto* words = new QHBoxLayout();
    words->setSpacing(4);
    // The wording sits in separate labels because the links within it must be clickable on their
    // own; the box has no text and relies on its accessible name.
    auto* label = new QLabel(qs(kLegalConsentLabel), this);
    label->setFont(font);
    words->addWidget(label);
    terms_ = makeLinkLabel(font, this);
    ampersand_ = new QLabel(QStringLiteral("&"), this);
    ampersand_->setFont(font);
    privacy_ = makeLinkLabel(font, this);
    plainDocuments_ = new QLabel(qs(kLegalConsentPlainDocuments), this);
    plainDocuments_->setFont(font);
    plainDocuments_->setTextFormat(Qt::PlainText);
    words->addWidget(terms_);
    words->addWidget(ampersand_);
    words->addWidget(privacy_);
    words->addWidget(plainDocuments_);
    words->addStretch(1);
    row->addLayout(words, 1);
    column->addLayout(row);

    notice_ = new QLabel(qs(kLegalDocumentsNotReadyNotice), this);
    notice_->setFont(textStyleFont(TextStyle::caption2));
    notice_->setWordWrap(true);
    setForeground(notice_, systemOrange());
    column->addWidget(notice_);

    // Starts unticked and without documents until the owner supplies the real inputs.
    setInputs(false, std::nullopt, true);
}

void LegalAcceptanceControls::setInputs(bool consentAccepted,
                                        const std::optional<AuthLegalDocuments>& documents,
                                        bool enabled) {
    content_ = legalAcceptance(documents);
    {
        // The caller's value wins over the box: a click is reported through onConsentChanged, and
        // the next call here sets the box to whatever the caller passes. Blocking signals keeps
        // that from looking like a change to listeners.
        const QSignalBlocker blocker(checkBox_);
        if (checkBox_->isChecked() != consentAccepted) {
            checkBox_->setChecked(consentAccepted);
        }
    }
    // Needs both conditions: with enabled true but content that does not permit consent, the box
    // stays disabled.
    checkBox_->setEnabled(enabled && content_.checkboxEnabled);
    // Without links the two labels keep their previous content, but are hidden below in favour of
    // the plain wording.
    if (content_.showsLinks) {
        showLink(terms_, content_.terms);
        showLink(privacy_, content_.privacy);
    }
    terms_->setVisible(content_.showsLinks);
    ampersand_->setVisible(content_.showsLinks);
    privacy_->setVisible(content_.showsLinks);
    plainDocuments_->setVisible(!content_.showsLinks);
    notice_->setVisible(content_.showsNotReadyNotice);
    terms_->setEnabled(enabled);
    privacy_->setEnabled(enabled);
}

} // namespace murla::ui
