/*
 * Builds the diagnostics group box and turns its button clicks into calls on the
 * DiagnosticsSettings passed in. That object holds the consent, the preview and the message, and
 * the labels are copies of it. A click on an opt-in, preview or clear button changes the settings
 * first and then calls refresh(), which redraws from them. Export runs in stages: ask for a
 * destination, have the settings prepare the bundle, hand both to the injected writer, and give
 * the outcome to the settings when the writer calls back.
 */
#include "ui/settings/DiagnosticsSection.hpp"

#include "app/diagnostics/MacDiagnosticExportCopy.hpp"
#include "base/Clock.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace murla::ui {

namespace {

// The time of day only, in the user's locale and time zone.
std::string shortLocalTime(Timestamp time) {
    // Counted as milliseconds since the Unix epoch in UTC, then moved to the local zone before the
    // date is dropped: 45,000,000 ms is 12:30 UTC and reads as 14:30 in a zone two hours ahead.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().time();
    return QLocale().toString(local, QLocale::ShortFormat).toStdString();
}

} // namespace

DiagnosticsSection::DiagnosticsSection(DiagnosticsSettings& settings, SaveFileChooser& chooser,
                                       const Clock& clock, WriteFile writeFile, QWidget* parent)
    : QGroupBox(QStringLiteral("Diagnostic Logging"), parent), settings_(settings),
      chooser_(chooser), clock_(clock), writeFile_(std::move(writeFile)) {
    setObjectName(QStringLiteral("diagnosticsSection"));
    auto* layout = new QVBoxLayout(this);

    auto* statusRow = new QHBoxLayout();
    statusRow->addWidget(new QLabel(QStringLiteral("Status"), this));
    statusRow->addStretch(1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("diagnosticStatus"));
    statusRow->addWidget(status_);
    layout->addLayout(statusRow);

    layout->addWidget(caption(
        QString::fromUtf8(
            "Diagnostics are off by default and expire automatically. Exported bundles contain "
            "only bounded event categories, outcomes, timestamps, and whether content left the "
            "device\u2014never selected text, transcripts, audio, prompts, tokens, email "
            "addresses, file contents, or raw error messages."),
        this));
    auto* raw = caption(QStringLiteral("Raw user text is never included."), this);
    QFont bold = raw->font();
    bold.setWeight(QFont::DemiBold);
    raw->setFont(bold);
    layout->addWidget(raw);

    auto* optIn = new QHBoxLayout();
    auto* basic = new QPushButton(QString::fromUtf8("Basic \u00b7 1 hour"), this);
    basic->setObjectName(QStringLiteral("diagnosticsBasic"));
    auto* enhanced = new QPushButton(QString::fromUtf8("Enhanced \u00b7 24 hours"), this);
    enhanced->setObjectName(QStringLiteral("diagnosticsEnhanced"));
    optIn->addWidget(basic);
    optIn->addWidget(enhanced);
    optIn->addStretch(1);
    layout->addLayout(optIn);

    auto* actions = new QHBoxLayout();
    preview_ = new QPushButton(QStringLiteral("Preview contents"), this);
    preview_->setObjectName(QStringLiteral("diagnosticsPreview"));
    export_ = new QPushButton(QString::fromUtf8("Export Diagnostics\u2026"), this);
    export_->setObjectName(QStringLiteral("diagnosticsExport"));
    // "&&": a single ampersand would be taken as a mnemonic marker and vanish.
    auto* turnOff = new QPushButton(QStringLiteral("Turn Off && Clear Logs"), this);
    // Accessible names have no mnemonic markers, so the ampersand is not doubled here.
    turnOff->setAccessibleName(QStringLiteral("Turn Off & Clear Logs"));
    turnOff->setObjectName(QStringLiteral("diagnosticsTurnOff"));
    turnOff->setStyleSheet(QStringLiteral("color: #d70015;"));
    actions->addWidget(preview_);
    actions->addWidget(export_);
    actions->addWidget(turnOff);
    actions->addStretch(1);
    layout->addLayout(actions);

    previewBox_ = new QWidget(this);
    previewBox_->setObjectName(QStringLiteral("diagnosticPreview"));
    auto* previewLayout = new QVBoxLayout(previewBox_);
    previewLayout->setSpacing(4);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    // Fills the five member pointers through their addresses; the list order is the order on
    // screen. The labels are children of previewBox_, so hiding the box hides them all.
    for (QLabel** line : {&previewCount_, &previewCategories_, &previewStages_, &previewOutcomes_,
                          &previewRedaction_}) {
        *line = caption(QString(), previewBox_);
        (*line)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        previewLayout->addWidget(*line);
    }
    QFont countFont = previewCount_->font();
    countFont.setWeight(QFont::DemiBold);
    previewCount_->setFont(countFont);
    layout->addWidget(previewBox_);

    message_ = caption(QString(), this);
    message_->setObjectName(QStringLiteral("diagnosticMessage"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    // The settings change before the redraw, because refresh() only copies what they hold; the
    // other order would leave the old status on screen.
    connect(basic, &QPushButton::clicked, this, [this] {
        settings_.enable(MacDiagnosticMode::basic);
        refresh();
    });
    connect(enhanced, &QPushButton::clicked, this, [this] {
        settings_.enable(MacDiagnosticMode::enhanced);
        refresh();
    });
    connect(preview_, &QPushButton::clicked, this, [this] {
        settings_.refreshPreview();
        refresh();
    });
    connect(export_, &QPushButton::clicked, this, [this] { exportDiagnostics(); });
    connect(turnOff, &QPushButton::clicked, this, [this] {
        settings_.turnOffAndClear();
        refresh();
    });
    // Has to come after the widgets are made: refresh() writes to them without checking for null.
    refresh();
}

// One clock reading serves both the summary and the active check, so a consent that runs out
// between the two cannot show one state and enable the buttons for another. No timer runs here; an
// expiry shows at the next call.
void DiagnosticsSection::refresh() {
    const Timestamp now = clock_.now();
    status_->setText(qs(diagnostics_section::summary(settings_.consent(), now, shortLocalTime)));
    const bool active = diagnostics_section::isActive(settings_.consent(), now);
    preview_->setEnabled(active);
    export_->setEnabled(active);
    // Without a preview the box is hidden but its labels keep their old text; a later preview
    // overwrites all five lines before the box is shown.
    if (const auto& preview = settings_.preview()) {
        const diagnostics_section::PreviewLines lines = diagnostics_section::previewLines(*preview);
        previewCount_->setText(qs(lines.count));
        previewCategories_->setText(qs(lines.categories));
        previewStages_->setText(qs(lines.stages));
        previewOutcomes_->setText(qs(lines.outcomes));
        previewRedaction_->setText(qs(lines.redaction));
        previewBox_->show();
    } else {
        previewBox_->hide();
    }
    message_->setText(qs(settings_.message()));
    message_->setVisible(!settings_.message().empty());
}

// The destination is asked for first, so a cancelled dialog returns before any bundle is prepared.
void DiagnosticsSection::exportDiagnostics() {
    SaveFileRequest request;
    request.title = qs(diagnostics_section::kExportDialogTitle);
    request.suggestedName = qs(MacDiagnosticExportCopy::suggestedFileName(clock_.now()));
    request.filter = QStringLiteral("ZIP archive (*.zip)");
    const std::optional<std::filesystem::path> destination =
        chooser_.chooseSaveLocation(window(), request);
    if (!destination) {
        return;
    }
    std::optional<Bytes> bundle = settings_.prepareExport();
    // With no bundle or no writer the export ends here, and the redraw shows whatever message the
    // settings now hold.
    if (!bundle || !writeFile_) {
        refresh();
        return;
    }
    // The write may finish after the section is destroyed. QPointer is null by then, where a
    // captured `this` would dangle.
    QPointer<DiagnosticsSection> self(this);
    DiagnosticsSettings* settings = &settings_;
    writeFile_(*destination, std::move(*bundle), [self, settings](std::exception_ptr error) {
        // The settings live as long as the window; without the window nobody reads them.
        if (!self) {
            return;
        }
        // The outcome reaches the settings before the redraw, so the redraw can show what they
        // make of it.
        settings->finishExport(error);
        self->refresh();
    });
}

} // namespace murla::ui
