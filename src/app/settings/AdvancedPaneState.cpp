#include "app/settings/AdvancedPaneState.hpp"

#include "base/Enum.hpp"

#include <algorithm>

namespace murla::advanced_pane {

std::string_view supportShortTitle(IntegrationSupportLevel level) {
    switch (level) {
    case IntegrationSupportLevel::fullFormatting:
        return "Full formatting";
    case IntegrationSupportLevel::plainText:
        return "Plain text";
    case IntegrationSupportLevel::captureOnly:
        return "Capture only";
    case IntegrationSupportLevel::copyOnly:
        return "Copy only";
    case IntegrationSupportLevel::blocked:
        return "Blocked";
    case IntegrationSupportLevel::temporarilyUnavailable:
        return "Temporarily unavailable";
    case IntegrationSupportLevel::unsupported:
        return "Unsupported";
    }
    return "Unsupported";
}

std::string lastSafeFailureText(IntegrationDiagnosticCode code) {
    std::string text(rawValue(code));
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

std::string_view adapterDisplayName(AdapterID adapter) {
    switch (adapter) {
    case AdapterID::genericAppKit:
        return "AppKit";
    case AdapterID::chromium:
        return "Chromium";
    case AdapterID::electron:
        return "Electron";
    case AdapterID::webKit:
        return "WebKit";
    case AdapterID::gecko:
        return "Gecko";
    case AdapterID::office:
        return "Office shared text";
    case AdapterID::iWork:
        return "iWork shared text";
    case AdapterID::codeEditor:
        return "Code editor";
    case AdapterID::captureOnly:
        return "Safe fallback";
    }
    return "Safe fallback";
}

std::string_view captureStrategyDisplayName(const std::optional<CaptureStrategyID>& strategy) {
    if (!strategy) {
        return "Not available";
    }
    switch (*strategy) {
    case CaptureStrategyID::publicAXRange:
        return "Accessibility selection range";
    case CaptureStrategyID::textMarkerRange:
        return "Verified text markers";
    case CaptureStrategyID::sharedTextRange:
        return "Shared multi-page text";
    case CaptureStrategyID::transactionalClipboard:
        return "Maximum Compatibility";
    case CaptureStrategyID::macOSService:
        return "macOS Service";
    }
    return "Not available";
}

std::string_view supportStatusMessage(IntegrationSupportLevel level) {
    switch (level) {
    case IntegrationSupportLevel::fullFormatting:
        return "Full formatting \u00b7 selection verified before processing.";
    case IntegrationSupportLevel::plainText:
        return "Plain text \u00b7 automatic Apply will be verified.";
    case IntegrationSupportLevel::captureOnly:
        return "Capture only \u00b7 Murla will not change this surface automatically.";
    case IntegrationSupportLevel::copyOnly:
        return "Copy only \u00b7 this surface cannot be mutated safely.";
    case IntegrationSupportLevel::blocked:
        return "Blocked \u00b7 Murla will not read or change this sensitive surface.";
    case IntegrationSupportLevel::temporarilyUnavailable:
        return "Temporarily unavailable \u00b7 automatic Apply is disabled for this surface.";
    case IntegrationSupportLevel::unsupported:
        return "Unsupported \u00b7 use Copy and paste manually.";
    }
    return "Unsupported \u00b7 use Copy and paste manually.";
}

std::string compatibilityAppName(std::string_view selectedTextTargetAppName,
                                 std::string_view previousAppName, std::string_view bundleID) {
    for (std::string_view name : {selectedTextTargetAppName, previousAppName, bundleID}) {
        if (!name.empty()) {
            return std::string(name);
        }
    }
    return "No editor selected";
}

std::string selectionExportNote(std::string_view bundleID) {
    // Ctrl+C: the key actually sent on this desktop.
    return "Selection export may use Ctrl+C only after your explicit invocation. Murla will still "
           "fail closed when the certified strategy cannot preserve or safely restore clipboard "
           "representations for " +
           std::string(bundleID) + ".";
}

std::vector<AllowListRow> allowListRows(const std::set<std::string>& bundleIDs,
                                        const std::map<std::string, std::string>& names) {
    std::vector<AllowListRow> rows;
    rows.reserve(bundleIDs.size());
    for (const std::string& id : bundleIDs) {
        const auto name = names.find(id);
        rows.push_back({id, name != names.end() ? name->second : id});
    }
    // std::string compares its bytes as unsigned values: byte order.
    std::sort(rows.begin(), rows.end(),
              [](const AllowListRow& a, const AllowListRow& b) { return a.bundleID < b.bundleID; });
    return rows;
}

} // namespace murla::advanced_pane
