/*
 * Shows the advanced settings: editor compatibility details, copy fallback and selection export
 * permissions, accessibility actions and, when supplied, a diagnostics section. The constructor
 * builds the groups once through three helper methods, which also store the widgets that change
 * later. From then on data comes in as a whole snapshot through setInputs(), which updates those
 * widgets and rebuilds the allow list when its entries differ. User actions leave through the
 * optional functions in callbacks_, and the pane makes no decision of its own about them. The
 * helpers must run before the first setInputs(), because it dereferences what they create.
 */
#include "ui/settings/AdvancedPane.hpp"

#include "ui/settings/DiagnosticsSection.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace murla::ui {

namespace {

// The normal text of the privacy line; setInputs() puts it back whenever there is no accessibility
// settings message to show instead.
constexpr std::string_view kPrivacyCaption =
    "Accessibility is used on demand to inspect the selection you invoke and to verify an "
    "accepted rewrite. Murla does not continuously monitor documents.";

// A labelled value row; the value label is returned through `value`.
QWidget* valueRow(const QString& title, const QString& name, QLabel*& value, QWidget* parent) {
    // The caller gets two handles: the returned row, to hide title and value together, and the
    // label, to change the text. The row owns both labels, so value stays valid as long as the row
    // does.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, row));
    layout->addStretch(1);
    value = new QLabel(row);
    value->setObjectName(name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value);
    return row;
}

// Calling an empty std::function throws std::bad_function_call, so a callback that was not
// supplied turns its button into a no-op here.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

} // namespace

// The diagnostics section is built by the caller and may be null, in which case the pane simply
// ends after the privacy group.
AdvancedPane::AdvancedPane(AdvancedPaneCallbacks callbacks, DiagnosticsSection* diagnostics,
                           QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), diagnostics_(diagnostics) {
    setObjectName(QStringLiteral("advancedPane"));
    const auto [content, layout] = makeScrollingPane(*this, QStringLiteral("Advanced"));
    layout->addWidget(makeCompatibilityDetails(content));
    layout->addWidget(makeMaximumCompatibility(content));
    layout->addWidget(makeAccessibilityAndPrivacy(content));
    if (diagnostics_ != nullptr) {
        // Reparenting hands the section to the scrolled content, which then deletes it along with
        // the pane; the caller must not delete it separately afterwards.
        diagnostics_->setParent(content);
        layout->addWidget(diagnostics_);
    }
    layout->addStretch(1);
    // Applies an empty snapshot so the pane is consistent before real data arrives: optional rows,
    // the target group and the allow list start hidden. It has to come after the three helpers.
    setInputs(AdvancedPaneInputs{});
}

// Rows that may have nothing to show are kept as members so setInputs() can hide them whole. The
// editor, support, adapter and capture rows stay visible, so only their value labels are kept.
QWidget* AdvancedPane::makeCompatibilityDetails(QWidget* content) {
    auto* compatibility = new QGroupBox(QStringLiteral("Compatibility details"), content);
    auto* compatibilityLayout = new QVBoxLayout(compatibility);
    compatibilityLayout->addWidget(valueRow(
        QStringLiteral("Editor"), QStringLiteral("compatibilityEditor"), editor_, compatibility));
    versionRow_ = valueRow(QStringLiteral("Version"), QStringLiteral("compatibilityVersion"),
                           version_, compatibility);
    compatibilityLayout->addWidget(versionRow_);
    surfaceRow_ = valueRow(QStringLiteral("Surface"), QStringLiteral("compatibilitySurface"),
                           surface_, compatibility);
    compatibilityLayout->addWidget(surfaceRow_);
    compatibilityLayout->addWidget(valueRow(QStringLiteral("Support"),
                                            QStringLiteral("compatibilitySupport"), support_,
                                            compatibility));
    compatibilityLayout->addWidget(valueRow(QStringLiteral("Adapter"),
                                            QStringLiteral("compatibilityAdapter"), adapter_,
                                            compatibility));
    compatibilityLayout->addWidget(valueRow(QStringLiteral("Capture"),
                                            QStringLiteral("compatibilityCapture"), capture_,
                                            compatibility));
    failureRow_ = valueRow(QStringLiteral("Last safe failure"),
                           QStringLiteral("compatibilityLastFailure"), failure_, compatibility);
    compatibilityLayout->addWidget(failureRow_);
    statusMessage_ = caption(QString(), compatibility);
    statusMessage_->setObjectName(QStringLiteral("compatibilityStatus"));
    compatibilityLayout->addWidget(statusMessage_);
    // The note's wording is fixed here; setInputs() switches only its visibility, depending on
    // whether the editor has been checked.
    notChecked_ = caption(qs(advanced_pane::kNotCheckedYetNote), compatibility);
    notChecked_->setObjectName(QStringLiteral("compatibilityNotChecked"));
    compatibilityLayout->addWidget(notChecked_);
    auto* recovery = new QHBoxLayout();
    // Retry stays enabled and needs no member, while the copy button is kept because it is usable
    // only when there is proposed text.
    auto* retry = new QPushButton(QStringLiteral("Retry safely"), compatibility);
    retry->setObjectName(QStringLiteral("retrySafely"));
    copyRewrite_ = new QPushButton(QStringLiteral("Copy rewrite"), compatibility);
    copyRewrite_->setObjectName(QStringLiteral("copyRewrite"));
    recovery->addWidget(retry);
    recovery->addWidget(copyRewrite_);
    recovery->addStretch(1);
    compatibilityLayout->addLayout(recovery);
    // The handlers look up the callback in callbacks_ when the click happens, and this as the
    // context object ends the connection together with the pane.
    connect(retry, &QPushButton::clicked, this, [this] { call(callbacks_.retrySafely); });
    connect(copyRewrite_, &QPushButton::clicked, this, [this] { call(callbacks_.copyRewrite); });
    return compatibility;
}

// Holds one global switch, a group for the current target application and the list of applications
// allowed to export selections. The last two are shown only when the inputs supply a target or
// list entries.
QWidget* AdvancedPane::makeMaximumCompatibility(QWidget* content) {
    auto* maximum = new QGroupBox(QStringLiteral("Maximum Compatibility"), content);
    auto* maximumLayout = new QVBoxLayout(maximum);
    fallbackGlobal_ = new QCheckBox(QStringLiteral("Allow Copy fallback globally"), maximum);
    fallbackGlobal_->setObjectName(QStringLiteral("clipboardFallbackGlobal"));
    maximumLayout->addWidget(fallbackGlobal_);
    maximumLayout->addWidget(caption(
        QStringLiteral("When a verified paste cannot be completed, Murla may copy the rewrite "
                       "only for apps you approve. It never silently pastes into another target."),
        maximum));
    // A container of its own lets the two target checkboxes and their note disappear together when
    // there is no target.
    targetGroup_ = new QWidget(maximum);
    auto* targetLayout = new QVBoxLayout(targetGroup_);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    // Created without text because the label names the target application, which is known only
    // once setInputs() supplies one.
    fallbackTarget_ = new QCheckBox(targetGroup_);
    fallbackTarget_->setObjectName(QStringLiteral("clipboardFallbackTarget"));
    exportTarget_ = new QCheckBox(targetGroup_);
    exportTarget_->setObjectName(QStringLiteral("selectionExportTarget"));
    exportNote_ = caption(QString(), targetGroup_);
    exportNote_->setObjectName(QStringLiteral("selectionExportNote"));
    targetLayout->addWidget(fallbackTarget_);
    targetLayout->addWidget(exportTarget_);
    targetLayout->addWidget(exportNote_);
    maximumLayout->addWidget(targetGroup_);
    allowList_ = new QWidget(maximum);
    allowList_->setObjectName(QStringLiteral("selectionExportAllowList"));
    allowListLayout_ = new QVBoxLayout(allowList_);
    allowListLayout_->setContentsMargins(0, 0, 0, 0);
    maximumLayout->addWidget(allowList_);
    // clicked reports the user's action with the new check mark and is not emitted by
    // setChecked(), so applying inputs cannot call back into the owner. The box has already
    // toggled by then; the next snapshot decides whether the mark stays.
    connect(fallbackGlobal_, &QCheckBox::clicked, this, [this](bool on) {
        if (callbacks_.setClipboardFallbackEnabled) {
            callbacks_.setClipboardFallbackEnabled(on);
        }
    });
    // Only the new on or off value is passed, here and for selection export below, so the receiver
    // has to know which target application is meant.
    connect(fallbackTarget_, &QCheckBox::clicked, this, [this](bool on) {
        if (callbacks_.setClipboardFallbackForTarget) {
            callbacks_.setClipboardFallbackForTarget(on);
        }
    });
    connect(exportTarget_, &QCheckBox::clicked, this, [this](bool on) {
        if (callbacks_.setSelectionExportForTarget) {
            callbacks_.setSelectionExportForTarget(on);
        }
    });
    return maximum;
}

// The caption built here doubles as a message line: setInputs() replaces its text when there is an
// accessibility settings message.
QWidget* AdvancedPane::makeAccessibilityAndPrivacy(QWidget* content) {
    // "&&": a single ampersand would be taken as a mnemonic marker and vanish.
    auto* privacy = new QGroupBox(QStringLiteral("Accessibility && privacy"), content);
    // Assistive technology gets the name with one ampersand, since the doubled one is only an
    // escape for the drawn title.
    privacy->setAccessibleName(QStringLiteral("Accessibility & privacy"));
    auto* privacyLayout = new QVBoxLayout(privacy);
    privacyCaption_ = caption(qs(kPrivacyCaption), privacy);
    privacyCaption_->setObjectName(QStringLiteral("privacyCaption"));
    privacyCaption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    privacyLayout->addWidget(privacyCaption_);
    auto* permissionRow = new QHBoxLayout();
    auto* recheck = new QPushButton(QStringLiteral("Re-check Permission"), privacy);
    recheck->setObjectName(QStringLiteral("recheckPermission"));
    auto* open = new QPushButton(QStringLiteral("Open Accessibility Settings"), privacy);
    open->setObjectName(QStringLiteral("openAccessibilitySettings"));
    permissionRow->addWidget(recheck);
    permissionRow->addWidget(open);
    permissionRow->addStretch(1);
    privacyLayout->addLayout(permissionRow);
    legalLinks_ = new CanonicalLegalLinks(privacy);
    legalLinks_->setObjectName(QStringLiteral("advancedLegalLinks"));
    privacyLayout->addWidget(legalLinks_);
    connect(recheck, &QPushButton::clicked, this, [this] { call(callbacks_.recheckPermission); });
    connect(open, &QPushButton::clicked, this,
            [this] { call(callbacks_.openAccessibilitySettings); });
    return privacy;
}

// Takes a complete snapshot, not a set of changes: a field left empty clears or hides its widget.
// Safe to repeat with equal inputs, which leaves the allow list rows in place.
void AdvancedPane::setInputs(const AdvancedPaneInputs& inputs) {
    // Must be computed before inputs_ is overwritten below, or the lists would compare equal every
    // time. The first call counts as changed because there is no earlier snapshot to compare with.
    const bool listChanged =
        !hasInputs_ || inputs.selectionExportAllowList != inputs_.selectionExportAllowList;
    inputs_ = inputs;
    hasInputs_ = true;

    editor_->setText(qs(inputs.editorName));
    version_->setText(qs(inputs.appVersion));
    versionRow_->setVisible(!inputs.appVersion.empty());
    surface_->setText(qs(inputs.surface));
    surfaceRow_->setVisible(!inputs.surface.empty());
    support_->setText(qs(advanced_pane::supportShortTitle(inputs.supportLevel)));
    adapter_->setText(qs(inputs.adapterName));
    capture_->setText(qs(inputs.captureName));
    failureRow_->setVisible(inputs.lastDiagnosticCode.has_value());
    // The label is written only when there is a code; without one the row is hidden, so an older
    // text left in it is not seen.
    if (inputs.lastDiagnosticCode) {
        failure_->setText(qs(advanced_pane::lastSafeFailureText(*inputs.lastDiagnosticCode)));
    }
    statusMessage_->setText(qs(inputs.supportStatusMessage));
    notChecked_->setVisible(!inputs.editorChecked);
    copyRewrite_->setEnabled(inputs.hasProposedText);

    {
        // Keeps the programmatic change silent for anything listening to the checkbox; the braces
        // limit the blocking to this one update.
        const QSignalBlocker block(fallbackGlobal_);
        fallbackGlobal_->setChecked(inputs.clipboardFallbackEnabled);
    }
    // Without a target the group is hidden and its checkboxes keep their old values, which are
    // overwritten before the group is next used for a target.
    targetGroup_->setVisible(inputs.target.has_value());
    if (inputs.target) {
        const QSignalBlocker blockFallback(fallbackTarget_);
        const QSignalBlocker blockExport(exportTarget_);
        fallbackTarget_->setText(
            qs("Allow Copy fallback for " + inputs.target->clipboardFallbackName));
        fallbackTarget_->setChecked(inputs.target->clipboardFallbackAllowed);
        exportTarget_->setText(
            qs("Authorize on-demand selection export for " + inputs.target->selectionExportName));
        exportTarget_->setChecked(inputs.target->selectionExportAllowed);
        exportNote_->setText(qs(advanced_pane::selectionExportNote(inputs.target->bundleID)));
    }
    legalLinks_->setDocuments(inputs.legalDocuments, inputs.legalLinksUnavailable);
    // An Open Accessibility Settings that could not open them says why in the section's line.
    privacyCaption_->setText(qs(inputs.accessibilitySettingsMessage.empty()
                                    ? std::string(kPrivacyCaption)
                                    : inputs.accessibilitySettingsMessage));
    // Rebuilding only on a difference keeps existing Remove buttons, and any keyboard focus on
    // them, through unrelated updates. It reads inputs_, so the snapshot must be stored by now.
    if (listChanged) {
        rebuildAllowList();
    }
}

// Discards every row and creates the list again from inputs_. If it held two applications and the
// new snapshot holds one, both old rows are taken out and a single new one is added.
void AdvancedPane::rebuildAllowList() {
    // Taking index 0 repeatedly empties the layout, as the remaining items move up; takeAt returns
    // null once none is left, which ends the loop.
    while (QLayoutItem* item = allowListLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A row's own Remove may be what asked for this: it goes once that click returns.
            widget->hide();
            // Detaching removes the old row from allowList_ at once, so a lookup by object name
            // there cannot find it beside a new row for the same application.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller. Deleting the item does not
        // delete its widget, which is scheduled separately above.
        delete item;
    }
    for (const advanced_pane::AllowListRow& entry : inputs_.selectionExportAllowList) {
        auto* row = new QWidget(allowList_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(qs(entry.displayName), row);
        // The bundle ID makes the object names of different applications distinct even when their
        // display names match.
        name->setObjectName(qs("allowListName." + entry.bundleID));
        layout->addWidget(name);
        layout->addStretch(1);
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        remove->setObjectName(qs("allowListRemove." + entry.bundleID));
        remove->setAccessibleName(qs("Remove " + entry.displayName));
        layout->addWidget(remove);
        // Copied for the lambda because entry refers into inputs_, which the next setInputs()
        // replaces while the button may still exist.
        const std::string id = entry.bundleID;
        // The click does not touch the list itself; the row goes away when a later snapshot
        // arrives without this application.
        connect(remove, &QPushButton::clicked, this, [this, id] {
            if (callbacks_.removeFromSelectionExport) {
                callbacks_.removeFromSelectionExport(id);
            }
        });
        allowListLayout_->addWidget(row);
    }
    // Hides the container when no application is listed, so the layout leaves no gap for it.
    allowList_->setVisible(!inputs_.selectionExportAllowList.empty());
}

} // namespace murla::ui
