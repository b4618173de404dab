#include "app/delivery/SelectionReader.hpp"

#include "app/delivery/SensitiveContentGuard.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "core/delivery/SelectionPasteboardFlavorReader.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace murla {

namespace {

using Provenance = SelectionPasteboardFlavorSourceProvenance;

constexpr std::string_view kUnknown = "unknown";

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TextSet textSet(const std::vector<std::string>& names) {
    TextSet out;
    for (const auto& name : names) {
        out.insert(Text(name));
    }
    return out;
}

std::optional<SelectionPasteboardFlavorInventory>
flavorInventory(const SelectionCaptureOptions& options) {
    const auto& source = options.pasteboardFlavorSource;
    if (options.richCapturePolicy.mode == RichSelectionCaptureMode::plainTextOnly ||
        !source.provenance() || source.provenance() == Provenance::existingGeneralClipboard) {
        return std::nullopt;
    }
    if (const auto* identifiers =
            std::get_if<SelectionPasteboardFlavorSource::ItemTypeIdentifiers>(&source.value)) {
        return SelectionPasteboardFlavorReader::inventory(identifiers->identifiers);
    }
    const auto& fromPasteboard =
        std::get<SelectionPasteboardFlavorSource::FromPasteboard>(source.value);
    if (!fromPasteboard.pasteboard) {
        return std::nullopt;
    }
    return SelectionPasteboardFlavorReader::inventory(
        SelectionPasteboardFlavorReader::itemTypeIdentifiers(*fromPasteboard.pasteboard));
}

} // namespace

const char* SelectionReaderError::what() const noexcept {
    switch (case_) {
    case Case::accessibilityNotTrusted:
        return "Accessibility permission is required to inspect the focused selection.";
    case Case::noFocusedElement:
        return "No focused text element was found.";
    case Case::noSelectedText:
        return "Select text first, then invoke Murla.";
    case Case::selectionUnreadable:
        return "The selection could not be read whole in this application. Select words within "
               "one paragraph, or copy them into a plain text field.";
    }
    return "";
}

std::string SelectionReaderError::userMessage() const {
    return what();
}

std::string SelectionReader::surfaceCategory(std::string_view role,
                                             const std::optional<std::string>& subrole) {
    const std::string joined =
        unicode::toLower(std::string(role) + "|" + subrole.value_or(std::string()));
    if (joined.find("search") != std::string::npos) {
        return "search_field";
    }
    if (joined.find("textfield") != std::string::npos) {
        return "text_field";
    }
    if (joined.find("textarea") != std::string::npos) {
        return "document_body";
    }
    return "editable_surface";
}

std::string SelectionReader::operatingSystemVersionFromRelease(std::string_view release) {
    std::vector<std::string> numbers;
    std::size_t i = 0;
    // Only the leading dotted numbers count: "6.1.0-18-amd64" is 6.1.0, not 6.1.0.18.
    while (i < release.size() && numbers.size() < 3) {
        const std::size_t start = i;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            ++i;
        }
        if (i == start) {
            break;
        }
        numbers.emplace_back(release.substr(start, i - start));
        if (i < release.size() && release[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    while (numbers.size() < 3) {
        numbers.emplace_back("0");
    }
    return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

std::string SelectionReader::currentOperatingSystemVersion() {
    struct utsname name {};
    if (::uname(&name) != 0) {
        return "0.0.0";
    }
    return operatingSystemVersionFromRelease(name.release);
}

std::string SelectionReader::launchToken(const RunningApplication& application) {
    if (!application.launchTime) {
        return "pid-" + std::to_string(application.pid);
    }
    // Whole seconds and the fraction apart, so the fraction is not lost to the division of a
    // nanosecond count.
    const auto sinceEpoch = application.launchTime->time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const double seconds = static_cast<double>(whole.count()) +
                           std::chrono::duration<double>(sinceEpoch - whole).count();
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

namespace {

// The focused element and the text selected in it, refused where a selection may not be read.
struct FocusedSelection {
    AccessibleElement focused;
    std::string text;
    std::optional<UTF16TextRange> range;
    // What the element showed over the selection besides its characters.
    std::optional<AccessibleTextStructure> structure;
};

constexpr std::string_view kObjectCharacter = "\xEF\xBF\xBC"; // U+FFFC

// A selection is read whole only when its characters are the words it holds: an object
// character standing for a child that holds words of its own (a browser's paragraph or link),
// nothing but object characters, or a selection that goes on into the next element (a word
// processor's next paragraph, where a list item's label would read as text too) means the words
// are elsewhere. An image's object character is no such case: it stays where it is.
bool readWhole(const std::string& text, const std::optional<AccessibleTextStructure>& structure) {
    std::string words = text;
    for (auto at = words.find(kObjectCharacter); at != std::string::npos;
         at = words.find(kObjectCharacter, at)) {
        words.erase(at, kObjectCharacter.size());
    }
    if (unicode::isBlank(words)) {
        return false;
    }
    if (!structure) {
        return true;
    }
    if (structure->selectionContinuesOutside) {
        return false;
    }
    return std::none_of(structure->objects.begin(), structure->objects.end(),
                        [](const auto& object) { return object.holdsText; });
}

FocusedSelection readFocusedSelection(Accessibility& accessibility,
                                      const std::optional<RunningApplication>& frontmostApp) {
    if (!accessibility.isTrusted(false)) {
        throw SelectionReaderError(SelectionReaderError::Case::accessibilityNotTrusted);
    }
    const auto focused = accessibility.systemFocusedElement();
    if (!focused || focused->isNull()) {
        throw SelectionReaderError(SelectionReaderError::Case::noFocusedElement);
    }
    // A secret selected in a password manager or a password field must not reach a rewrite, the
    // rewrite history or Style Lab. Only those two verdicts refuse here: the label rule would
    // refuse ordinary documents that mention a password or a token.
    if (auto verdict = SensitiveContentGuard::decision(accessibility, frontmostApp, *focused, true);
        verdict.kind == SensitiveContentPolicy::Decision::Kind::blockedApplication ||
        verdict.kind == SensitiveContentPolicy::Decision::Kind::secureField) {
        throw SensitiveContentError(std::move(verdict));
    }
    auto selected = accessibility.stringAttribute(*focused, ax::selectedText);
    const auto range = accessibility.selectedRange(*focused);
    std::optional<AccessibleTextStructure> structure;
    if (range && range->location >= 0 && range->length >= 0) {
        structure = accessibility.textStructure(*focused, *range);
    }
    if (!selected || unicode::isBlank(*selected)) {
        // A selection that starts in the paragraph before, with nothing of it here.
        if (structure && structure->selectionContinuesOutside) {
            throw SelectionReaderError(SelectionReaderError::Case::selectionUnreadable);
        }
        throw SelectionReaderError(SelectionReaderError::Case::noSelectedText);
    }
    // Text from another application is repaired where it enters, so the diff, the prompts and
    // the stores only ever see valid UTF-8.
    std::string text =
        unicode::isValidUtf8(*selected) ? std::move(*selected) : unicode::repairUtf8(*selected);
    if (!readWhole(text, structure)) {
        throw SelectionReaderError(SelectionReaderError::Case::selectionUnreadable);
    }
    return {*focused, std::move(text), range, std::move(structure)};
}

// What the focused element lets us read and write, and so how a rewrite can go back into it.
CapabilityProfile capabilityOf(Accessibility& accessibility, const AccessibleElement& focused,
                               const std::vector<std::string>& parameterized, bool hasContext) {
    const bool selectedTextSettable = accessibility.isSettable(focused, ax::selectedText);
    CapabilityProfile capability;
    capability.readableAttributes = textSet(accessibility.attributeNames(focused));
    capability.parameterizedAttributes = textSet(parameterized);
    if (selectedTextSettable) {
        capability.settableAttributes.insert(Text(ax::selectedText));
    }
    capability.supportsPlainText = true;
    capability.supportsAttributedText = contains(parameterized, ax::attributedStringForRange);
    capability.supportsGeometry = contains(parameterized, ax::boundsForRange);
    capability.supportsSelectionRestore = hasContext;
    capability.captureStrategies = {hasContext ? CaptureStrategyID::publicAXRange
                                               : CaptureStrategyID::macOSService};
    if (selectedTextSettable) {
        capability.mutationStrategies = {MutationStrategyID::selectedTextAttribute,
                                         MutationStrategyID::verifiedRecopyPaste,
                                         MutationStrategyID::copyOnly};
    } else {
        capability.mutationStrategies = {MutationStrategyID::verifiedRecopyPaste,
                                         MutationStrategyID::copyOnly};
    }
    return capability;
}

// The application and the surface the selection was read from.
TargetContext targetContextOf(Accessibility& accessibility, const AccessibleElement& focused,
                              const std::optional<RunningApplication>& frontmostApp,
                              std::optional<pid_t> applicationPid,
                              const std::string& operatingSystemVersion) {
    const pid_t pid =
        applicationPid ? *applicationPid : accessibility.processId(focused).value_or(0);
    const std::string role = accessibility.stringAttribute(focused, ax::role).value_or("AXUnknown");
    const auto subrole = accessibility.stringAttribute(focused, ax::subrole);
    TargetContext target;
    target.process.processID = static_cast<std::int32_t>(pid);
    target.process.bundleIdentifier =
        Text(frontmostApp && !frontmostApp->applicationId.empty() ? frontmostApp->applicationId
                                                                  : std::string(kUnknown));
    target.process.appVersion = Text(kUnknown);
    target.process.operatingSystemVersion = Text(operatingSystemVersion);
    target.process.launchToken = Text(frontmostApp ? SelectionReader::launchToken(*frontmostApp)
                                                   : "pid-" + std::to_string(pid));
    target.surface.role = Text(role);
    if (subrole) {
        target.surface.subrole = Text(*subrole);
    }
    target.surface.surfaceCategory = Text(SelectionReader::surfaceCategory(role, subrole));
    const std::string pidToken = "pid-" + std::to_string(pid);
    target.focusedWindowToken = Text(pidToken + "-window");
    target.focusedElementToken =
        Text(pidToken + "-" + role + "-" + subrole.value_or(std::string("none")));
    return target;
}

SelectionReader::CapturedSelection
captureSelection(const SelectionReader::Environment& environment,
                 const std::optional<RunningApplication>& frontmostApp,
                 const SelectionCaptureOptions& options) {
    Accessibility& accessibility = environment.accessibility;
    auto [focused, text, range, structure] = readFocusedSelection(accessibility, frontmostApp);

    auto inventory = flavorInventory(options);

    const std::optional<pid_t> applicationPid =
        frontmostApp ? std::optional<pid_t>(frontmostApp->pid) : std::nullopt;
    std::optional<SelectionApplyContext> applyContext;
    if (range && range->location >= 0 && range->length >= 1) {
        applyContext = SelectionApplyContext{applicationPid, focused, *range, text,
                                             SelectionApplyMode::restorableSelection};
    }
    const bool hasContext = applyContext.has_value();

    const auto parameterized = accessibility.parameterizedAttributeNames(focused);
    CapabilityProfile capability = capabilityOf(accessibility, focused, parameterized, hasContext);
    TargetContext target = targetContextOf(accessibility, focused, frontmostApp, applicationPid,
                                           environment.operatingSystemVersion);

    SelectionAnchor anchor;
    if (hasContext) {
        anchor.value = SelectionAnchor::PublicRange{applyContext->selectedRange};
    } else {
        anchor.value = SelectionAnchor::Service{Uuid::random()};
    }

    // Formatting shows in the selection's own runs (spelling and language marks left out), not
    // in what the element could offer.
    const bool attributed = structure && structure->formatted;
    const bool placeholder = SelectionCaptureMetadata::textContainsEmbeddedObjectPlaceholder(text);
    auto kinds = SelectionCaptureMetadata::representationKindsFor(true, attributed, placeholder,
                                                                  std::nullopt);
    auto metadata =
        SelectionCaptureMetadata::fromPlainText(text, {}, std::move(kinds), std::move(inventory));

    std::optional<RewritePreviewSelectionAnchor> previewAnchor;
    if (environment.previewAnchorCapture) {
        previewAnchor = environment.previewAnchorCapture(accessibility, focused, applicationPid);
    }

    SelectionReader::CapturedSelection captured;
    captured.integrationDocument = RichSelectionDocument::plainText(text);
    captured.text = std::move(text);
    captured.metadata = std::move(metadata);
    captured.applyContext = std::move(applyContext);
    captured.rewritePreviewAnchor = std::move(previewAnchor);
    captured.integrationTarget = std::move(target);
    captured.integrationCapability = std::move(capability);
    captured.integrationAnchor = std::move(anchor);
    captured.integrationSupportLevel =
        hasContext ? IntegrationSupportLevel::plainText : IntegrationSupportLevel::copyOnly;
    captured.integrationCaptureStrategy =
        hasContext ? CaptureStrategyID::publicAXRange : CaptureStrategyID::macOSService;
    if (hasContext) {
        captured.integrationMutationStrategies = {MutationStrategyID::selectedTextAttribute,
                                                  MutationStrategyID::verifiedRecopyPaste,
                                                  MutationStrategyID::copyOnly};
    } else {
        captured.integrationMutationStrategies = {MutationStrategyID::copyOnly};
    }
    return captured;
}

} // namespace

SelectionReader::CapturedSelection
SelectionReader::readSelection(const Environment& environment,
                               const std::optional<RunningApplication>& frontmostApp,
                               const SelectionCaptureOptions& options) {
    // The capture only reads: one visit to the accessibility layer.
    std::optional<CapturedSelection> captured;
    environment.accessibility.inOneVisit(
        [&] { captured = captureSelection(environment, frontmostApp, options); });
    return std::move(*captured);
}

} // namespace murla
