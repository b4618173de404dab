/*
 * Translates one clipboard target at a time by normalising its name and running it through a fixed
 * sequence of tests, where the first match decides. The exact table comes first, then the protocol
 * names, the image fallback and the vendor test; what is left passes through as it is. The order
 * matters because the later tests are broader and would also catch names meant for the earlier
 * ones. The list function applies this to each target and drops those without a result.
 */
#include "core/capture/PasteboardMimeTypes.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace murla {

namespace {

constexpr std::string_view kPlainText = "public.utf8-plain-text";

// Lower-cased targets without parameters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kKnownTargets{{
    {"text/plain", kPlainText},
    {"utf8_string", kPlainText},
    {"string", kPlainText},
    {"text", kPlainText},
    {"compound_text", kPlainText},
    {"text/html", "public.html"},
    {"application/xhtml+xml", "public.html"},
    {"application/x-qt-richtext", "public.html"},
    {"text/rtf", "public.rtf"},
    {"text/richtext", "public.rtf"},
    {"application/rtf", "public.rtf"},
    {"text/x-rtf", "public.rtf"},
    {"image/png", "public.png"},
    {"image/jpeg", "public.jpeg"},
    {"image/jpg", "public.jpeg"},
    {"image/tiff", "public.tiff"},
    {"image/gif", "public.gif"},
    {"image/heic", "public.heic"},
    {"application/pdf", "com.adobe.pdf"},
    {"text/uri-list", "public.url"},
    {"text/x-uri", "public.url"},
    {"text/x-moz-url", "public.url"},
    {"_netscape_url", "public.url"},
    {"x-special/gnome-copied-files", "public.file-url"},
    {"application/x-kde4-urilist", "public.file-url"},
    {"text/vnd.apple.webarchive", "com.apple.webarchive"},
    {"application/x-webarchive", "com.apple.webarchive"},
}};

// Targets that describe the selection transfer itself rather than a format of its contents.
constexpr std::array<std::string_view, 11> kProtocolTargets{
    "targets",          "timestamp",       "multiple", "save_targets", "delete",       "incr",
    "insert_selection", "insert_property", "length",   "atom_pair",    "target_sizes",
};

constexpr std::array<std::string_view, 9> kStandardTopLevelTypes{
    "application", "audio", "font", "image", "message", "model", "multipart", "text", "video",
};

// Expects a trimmed, lower-cased name without parameters, since the comparisons are exact. For
// example, "application/vnd.ms-excel" is a vendor type by its subtype and "x-special/foo" by its
// top level, while "application/json" is not one.
bool isVendorType(std::string_view type) {
    const auto slash = type.find('/');
    if (slash == std::string_view::npos) {
        return true; // a bare X atom that no standard names
    }
    const std::string_view topLevel = type.substr(0, slash);
    const std::string_view subtype = type.substr(slash + 1);
    if (std::find(kStandardTopLevelTypes.begin(), kStandardTopLevelTypes.end(), topLevel) ==
        kStandardTopLevelTypes.end()) {
        return true;
    }
    return subtype.starts_with("x-") || subtype.starts_with("vnd.") || subtype.starts_with("_");
}

} // namespace

std::optional<std::string> typeIdentifierForMimeType(std::string_view mimeType) {
    // When there is no semicolon, find gives npos and substr keeps the whole name. "Text/HTML;
    // charset=utf-8" becomes "text/html", which the table maps to "public.html".
    std::string type = unicode::toLower(unicode::trim(mimeType.substr(0, mimeType.find(';'))));
    if (type.empty()) {
        return std::nullopt;
    }
    for (const auto& [target, identifier] : kKnownTargets) {
        if (type == target) {
            return std::string(identifier);
        }
    }
    // Must precede the vendor test: "targets" has no slash and would otherwise become
    // "dyn.targets".
    if (std::find(kProtocolTargets.begin(), kProtocolTargets.end(), type) !=
        kProtocolTargets.end()) {
        return std::nullopt;
    }
    // Images missing from the table share one generic identifier. Tested before the vendor rule,
    // so "image/x-icon" gives "public.image" and not a "dyn." name.
    if (type.starts_with("image/")) {
        return "public.image";
    }
    if (isVendorType(type)) {
        return "dyn." + type;
    }
    return type;
}

std::vector<std::string> typeIdentifiersForMimeTypes(const std::vector<std::string>& mimeTypes) {
    std::vector<std::string> identifiers;
    for (const auto& mimeType : mimeTypes) {
        // Duplicates are kept: "UTF8_STRING" and "text/plain" add the same identifier twice. As
        // dropped targets leave no gap, positions in the result need not match those in the input.
        if (auto identifier = typeIdentifierForMimeType(mimeType)) {
            identifiers.push_back(std::move(*identifier));
        }
    }
    return identifiers;
}

} // namespace murla
