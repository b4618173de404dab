#pragma once

// The Advanced pane: the last editor integration's compatibility details with "Retry safely" and
// "Copy rewrite", the Copy fallback and selection-export controls for the application last in
// front with the selection-export allow list, the accessibility controls, and the diagnostics
// section. It mirrors an AdvancedPaneInputs record and reports the user's actions; it holds no
// state of its own.

#include "app/settings/AdvancedPaneState.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace murla::ui {

class CanonicalLegalLinks;
class DiagnosticsSection;

struct AdvancedPaneCallbacks {
    std::function<void()> retrySafely;
    std::function<void()> copyRewrite;
    std::function<void(bool)> setClipboardFallbackEnabled;
    std::function<void(bool)> setClipboardFallbackForTarget;
    std::function<void(bool)> setSelectionExportForTarget;
    std::function<void(const std::string& bundleID)> removeFromSelectionExport;
    std::function<void()> recheckPermission;
    std::function<void()> openAccessibilitySettings;
};

class AdvancedPane : public QWidget {
    Q_OBJECT

public:
    // Takes `diagnostics` into its last section.
    AdvancedPane(AdvancedPaneCallbacks callbacks, DiagnosticsSection* diagnostics,
                 QWidget* parent = nullptr);

    void setInputs(const AdvancedPaneInputs& inputs);
    const AdvancedPaneInputs& inputs() const { return inputs_; }
    DiagnosticsSection* diagnostics() const { return diagnostics_; }
    CanonicalLegalLinks* legalLinks() const { return legalLinks_; }

private:
    // The pane's groups, top to bottom, each made inside `content`.
    QWidget* makeCompatibilityDetails(QWidget* content);
    QWidget* makeMaximumCompatibility(QWidget* content);
    QWidget* makeAccessibilityAndPrivacy(QWidget* content);
    void rebuildAllowList();

    AdvancedPaneCallbacks callbacks_;
    AdvancedPaneInputs inputs_;
    bool hasInputs_ = false;
    DiagnosticsSection* diagnostics_ = nullptr;
    CanonicalLegalLinks* legalLinks_ = nullptr;
    QLabel* editor_ = nullptr;
    QWidget* versionRow_ = nullptr;
    QLabel* version_ = nullptr;
    QWidget* surfaceRow_ = nullptr;
    QLabel* surface_ = nullptr;
    QLabel* support_ = nullptr;
    QLabel* adapter_ = nullptr;
    QLabel* capture_ = nullptr;
    QWidget* failureRow_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    QLabel* privacyCaption_ = nullptr;
    QLabel* notChecked_ = nullptr;
    QPushButton* copyRewrite_ = nullptr;
    QCheckBox* fallbackGlobal_ = nullptr;
    QWidget* targetGroup_ = nullptr;
    QCheckBox* fallbackTarget_ = nullptr;
    QCheckBox* exportTarget_ = nullptr;
    QLabel* exportNote_ = nullptr;
    QWidget* allowList_ = nullptr;
    QVBoxLayout* allowListLayout_ = nullptr;
};

} // namespace murla::ui
