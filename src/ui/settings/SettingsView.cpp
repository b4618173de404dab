#include "ui/settings/SettingsView.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/MurlaAppState.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/settings/ShortcutsPane.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace murla::ui {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A pane whose controls live elsewhere for now: its title and nothing to change.
QWidget* placeholderPane(SettingsPane pane, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(qs(rawValue(pane)) + QStringLiteral("Pane"));
    auto* layout = new QVBoxLayout(widget);
    auto* title = new QLabel(qs(settingsPaneTitle(pane)), widget);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch(1);
    return widget;
}

} // namespace

SettingsView::SettingsView(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("MurlaSettingsWindow"));
    setWindowTitle(QStringLiteral("Murla Settings"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color(MurlaColor::bg));
    palette.setColor(QPalette::Highlight, color(MurlaColor::accent));
    setPalette(palette);
    setAutoFillBackground(true);

    if (environment_.appState != nullptr) {
        downloadTasks_ = DownloadTaskRegistry::make(environment_.appState->mainThread());
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    auto* sidebarColumn = new QWidget(splitter_);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    auto* sidebarTitle = new QLabel(QStringLiteral("Murla"), sidebarColumn);
    QFont titleFont = sidebarTitle->font();
    titleFont.setBold(true);
    sidebarTitle->setFont(titleFont);
    sidebarLayout->addWidget(sidebarTitle);
    sidebar_ = new QListWidget(sidebarColumn);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Settings panes"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebarLayout->addWidget(sidebar_);
    sidebarColumn->setMinimumWidth(170);
    sidebarColumn->setMaximumWidth(220);

    stack_ = new QStackedWidget(splitter_);
    stack_->setObjectName(QStringLiteral("settingsDetail"));
    for (const auto& entry : EnumTable<SettingsPane>::entries) {
        auto* item = new QListWidgetItem(
            symbolIcon(settingsPaneSystemImage(entry.value), color(MurlaColor::inkSoft)),
            qs(settingsPaneTitle(entry.value)), sidebar_);
        item->setData(Qt::AccessibleTextRole, qs(settingsPaneTitle(entry.value)));
        QWidget* pane = nullptr;
        if (entry.value == SettingsPane::shortcuts && environment_.hotkeys != nullptr) {
            shortcutsPane_ = new ShortcutsPane(*environment_.hotkeys, environment_.beep, stack_);
            pane = shortcutsPane_;
        } else {
            pane = placeholderPane(entry.value, stack_);
        }
        stack_->addWidget(pane);
    }
    splitter_->addWidget(sidebarColumn);
    splitter_->addWidget(stack_);
    splitter_->setSizes({190, kWidth - 190});
    splitter_->setStretchFactor(1, 1);

    // A pane is always selected: the sidebar follows the pane, never the other way round only.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) {
            sidebar_->setCurrentRow(static_cast<int>(selectedPane_));
            return;
        }
        selectedPane_ = EnumTable<SettingsPane>::entries[static_cast<std::size_t>(row)].value;
        stack_->setCurrentIndex(row);
    });
    sidebar_->setCurrentRow(0);

    if (MurlaAppState* state = environment_.appState) {
        observers_.push_back(state->dictationState.observe(
            [this](const DictationLoopState&, const DictationLoopState&) {
                updateDetailEnabled();
            }));
        if (state->audioRecorder) {
            observers_.push_back(state->audioRecorder->isRecording.observe(
                [this](const bool&, const bool&) { updateDetailEnabled(); }));
        }
    }
    updateDetailEnabled();
}

SettingsView::~SettingsView() {
    disappear();
}

void SettingsView::selectPane(SettingsPane pane) {
    sidebar_->setCurrentRow(static_cast<int>(pane));
}

QWidget* SettingsView::detail() const {
    return stack_;
}

void SettingsView::updateDetailEnabled() {
    const bool dictating =
        environment_.appState != nullptr && environment_.appState->hasActiveDictationSession();
    stack_->setEnabled(!dictating);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        appear();
    }
}

void SettingsView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        disappear();
    }
}

void SettingsView::appear() {
    if (environment_.presenter) {
        environment_.presenter->focusAfterSettingsOpens();
    }
    diagnosticConsent_.reset();
    if (environment_.diagnosticStore != nullptr) {
        try {
            diagnosticConsent_ = environment_.diagnosticStore->consent();
        } catch (const std::exception&) {
            // Unreadable consent data reads as no consent; the section shows it as off.
        }
    }
    refreshDiagnosticPreview();
    if (environment_.refreshAuthConfig) {
        environment_.refreshAuthConfig();
    }
    if (environment_.appState != nullptr && environment_.appState->cloudAuthSession.value() &&
        environment_.refreshAccountOverview) {
        environment_.refreshAccountOverview();
    }
}

void SettingsView::disappear() {
    if (disappeared_) {
        return;
    }
    disappeared_ = true;
    if (downloadTasks_) {
        downloadTasks_->cancelAll();
    }
}

void SettingsView::refreshDiagnosticPreview() {
    diagnosticPreview_.reset();
    MurlaAppState* state = environment_.appState;
    if (environment_.diagnosticStore == nullptr || state == nullptr) {
        return;
    }
    try {
        const Timestamp now = state->clock().now();
        environment_.diagnosticStore->capture(state->telemetryEvents.value(), now);
        diagnosticPreview_ = environment_.diagnosticStore->preview(now);
    } catch (const std::exception&) {
        // No active consent (or unreadable data): no preview, nothing to say.
    }
}

class SettingsWindowHost::Tracker {
public:
    QPointer<SettingsView> view;
};

SettingsWindowHost::SettingsWindowHost(SettingsEnvironment environment)
    : environment_(std::move(environment)), window_(std::make_unique<Tracker>()) {}

SettingsWindowHost::~SettingsWindowHost() {
    if (window_->view) {
        delete window_->view.data();
    }
}

SettingsView* SettingsWindowHost::showOrCreate() {
    if (!window_->view) {
        window_->view = new SettingsView(environment_);
    }
    SettingsView* view = window_->view.data();
    if (view->isMinimized()) {
        view->setWindowState(view->windowState() & ~Qt::WindowMinimized);
    }
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

void SettingsWindowHost::open() {
    if (environment_.presenter) {
        environment_.presenter->openSettings([this] { showOrCreate(); });
    } else {
        showOrCreate();
    }
}

SettingsView* SettingsWindowHost::window() const {
    return window_->view.data();
}

} // namespace murla::ui
