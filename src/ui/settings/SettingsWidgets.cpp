/*
 * Builds the small shared pieces of the settings panes: text conversion, a caption label and a
 * scrolling frame with its title. New widgets belong to the parent passed in, so callers keep
 * plain pointers and delete nothing.
 */
#include "ui/settings/SettingsWidgets.hpp"

#include "ui/design/Palette.hpp"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

namespace murla::ui {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryLabel());
    label->setPalette(palette);
    QFont font = label->font();
    // Scales the label's own font, so a body of 10 points gives a caption of 9.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

ScrollingPane makeScrollingPane(QWidget& pane, const QString& title) {
    auto* outer = new QVBoxLayout(&pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&pane);
    // Makes the content follow the viewport's width, which wrapped captions need to reflow when
    // the pane is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);

    auto* heading = new QLabel(title, content);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    return {content, layout};
}

} // namespace murla::ui
