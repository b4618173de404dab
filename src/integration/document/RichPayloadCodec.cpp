/*
 * Turns payload bytes into a rich document and back, and carries the replacements of an edit
 * script into a captured payload. Plain text is decoded line by line; the other supported formats
 * go through an AttributedString, which becomes one paragraph with a run for each attribute run.
 * Run ids are built from positions, so decoding the same payload again gives the ids that a script
 * refers to, and runRanges maps them to UTF-16 ranges of the whole text. Patching edits the
 * attributed text rather than the document, then decodes its own output and compares it with what
 * the executor produces.
 */
#include "integration/document/RichPayloadCodec.hpp"

#include "base/Unicode.hpp"
#include "integration/document/AttributedStringArchive.hpp"
#include "integration/document/HtmlFormat.hpp"
#include "integration/document/RichEditScriptExecutor.hpp"
#include "integration/document/RichPayloadCodecError.hpp"
#include "integration/document/RtfFormat.hpp"
#include "integration/document/RtfdContainer.hpp"

#include <algorithm>
#include <string>

namespace murla {

namespace {

using Case = RichPayloadCodecError::Case;

[[noreturn]] void fail(Case errorCase) {
    throw RichPayloadCodecError(errorCase);
}

bool isSupported(RichContentClass contentClass) {
    return contentClass != RichContentClass::webArchive &&
           contentClass != RichContentClass::appPrivate;
}

Text flavorIdentifier(RichContentClass contentClass) {
    switch (contentClass) {
    case RichContentClass::attributedText:
        return "com.apple.attributed-string";
    case RichContentClass::rtf:
        return "public.rtf";
    case RichContentClass::rtfd:
        return "com.apple.flat-rtfd";
    case RichContentClass::html:
        return "public.html";
    default:
        return "public.utf8-plain-text";
    }
}

// The range keys are built here and not read from the document, so they have to follow the ids
// that RichSelectionDocument::plainText gives its runs.
RichPayloadDecodeResult decodePlainText(const Bytes& payload) {
    const std::string text = toString(payload);
    if (!unicode::isValidUtf8(text)) {
        fail(Case::malformedPayload);
    }
    RichPayloadDecodeResult result{RichSelectionDocument::plainText(text), {}};
    std::int64_t offset = 0;
    std::size_t start = 0;
    // For "ab\ncd" this records (0, 2) for block-0-run-0 and (3, 2) for block-1-run-0. Text ending
    // in a line feed gets a last range of length 0, and empty text gets the single range (0, 0).
    for (std::size_t line = 0;; ++line) {
        const std::size_t end = text.find('\n', start);
        // Without a further line feed `end` is npos, which as a count makes substr take the rest
        // of the text. Lengths are in UTF-16 units although the search runs over UTF-8 bytes.
        const auto length = static_cast<std::int64_t>(unicode::utf16Length(
            std::string_view(text).substr(start, end == std::string::npos ? end : end - start)));
        result.runRanges.emplace(Text("block-" + std::to_string(line) + "-run-0"),
                                 UTF16TextRange(offset, length));
        if (end == std::string::npos) {
            break;
        }
        // The one extra unit is the line feed, which belongs to no run.
        offset += length + 1;
        start = end + 1;
    }
    return result;
}

} // namespace

AttributedString readAttributedPayload(const Bytes& payload, RichContentClass contentClass) {
    // Plain text is refused as well, because it has no attributes to read; decode handles it
    // before coming here.
    if (!isSupported(contentClass) || contentClass == RichContentClass::plainText) {
        fail(Case::unsupportedContentClass);
    }
    // Tested before the payload is copied or parsed. A payload of exactly the maximum size is
    // accepted.
    if (payload.size() > CocoaRichPayloadCodec::kMaxPayloadBytes) {
        fail(Case::malformedPayload);
    }
    switch (contentClass) {
    case RichContentClass::attributedText:
        return unarchiveAttributedString(payload);
    case RichContentClass::rtf:
        return readRtf(toString(payload));
    case RichContentClass::rtfd:
        return readRtfd(payload);
    // HTML takes this branch; plain text and the unsupported classes were turned away above.
    default:
        return readHtml(toString(payload));
    }
}

AttributedString CocoaRichPayloadCodec::attributedString(const Bytes& payload,
                                                         RichContentClass contentClass) {
    return readAttributedPayload(payload, contentClass);
}

RichRunStyle CocoaRichPayloadCodec::style(const TextAttributes& attributes) {
    RichRunStyle style;
    if (const auto& font = attributes.font) {
        style.bold = font->bold;
        style.italic = font->italic;
        style.monospace = font->monospace;
        if (font->family) {
            style.fontFamily = Text(*font->family);
        }
    }
    // Only the presence of an underline or strike-through attribute counts, not which style it
    // holds, so the line's appearance does not survive in the run style.
    style.underlined = attributes.underlineStyle.has_value();
    style.struckThrough = attributes.strikethroughStyle.has_value();
    return style;
}

// Describes an attachment by name and size, as in "fixture:photo.png:1024"; without a file wrapper
// it is "fixture:unnamed:0". The contents themselves do not enter into it.
Text CocoaRichPayloadCodec::attachmentSignature(const AttachmentAttribute& attachment) {
    const auto& wrapper = attachment.fileWrapper;
    const std::string name =
        wrapper && wrapper->preferredFilename ? *wrapper->preferredFilename : "unnamed";
    const std::size_t size =
        wrapper && wrapper->regularFileContents ? wrapper->regularFileContents->size() : 0;
    return Text("fixture:" + name + ":" + std::to_string(size));
}

RichPayloadDecodeResult CocoaRichPayloadCodec::decode(const AttributedString& text,
                                                      RichContentClass contentClass) {
    RichPayloadDecodeResult result;
    std::vector<RichTextRun> runs;
    std::size_t attachmentCounter = 0;
    for (const auto& attributeRun : text.runs()) {
        const TextAttributes& attributes = attributeRun.attributes;
        const std::string id = "run-" + std::to_string(runs.size());
        std::optional<Text> linkDestination;
        // A link stored as a number has no destination text, so its run is decoded as if it had no
        // link.
        if (attributes.link && attributes.link->kind != LinkAttribute::Kind::number) {
            linkDestination = Text(attributes.link->value);
        }
        std::optional<ProtectedObject> protectedObject;
        // Other attachment values yield no protected object, and their run stays editable.
        if (attributes.attachment && attributes.attachment->isTextAttachment) {
            protectedObject =
                ProtectedObject{Text("attachment-" + std::to_string(attachmentCounter++)),
                                ProtectedObjectKind::attachment,
                                attachmentSignature(*attributes.attachment), std::nullopt};
        }
        // Worked out before the call below moves protectedObject into the run.
        const bool editable = !protectedObject;
        runs.emplace_back(Text(id), Text(text.utf8(attributeRun.location, attributeRun.length)),
                          style(attributes), std::move(linkDestination), std::move(protectedObject),
                          editable);
        result.runRanges.emplace(Text(id),
                                 UTF16TextRange(static_cast<std::int64_t>(attributeRun.location),
                                                static_cast<std::int64_t>(attributeRun.length)));
    }
    // An empty text has no attribute runs; this empty editable run gives a script something to
    // address when it inserts the first characters.
    if (runs.empty()) {
        runs.emplace_back(Text("run-0"), Text(), RichRunStyle{}, std::nullopt, std::nullopt, true);
        result.runRanges.emplace(Text("run-0"), UTF16TextRange(0, 0));
    }
    RichBlock block;
    block.id = "block-0";
    block.kind = RichBlockKind::paragraph;
    block.runs = std::move(runs);
    result.document = RichSelectionDocument({std::move(block)}, contentClass,
                                            {flavorIdentifier(contentClass)}, 1.0);
    return result;
}

RichPayloadDecodeResult CocoaRichPayloadCodec::decode(const Bytes& payload,
                                                      RichContentClass contentClass) const {
    if (contentClass == RichContentClass::plainText) {
        // Plain text does not pass through readAttributedPayload, so the size limit has to be
        // applied here too.
        if (payload.size() > kMaxPayloadBytes) {
            fail(Case::malformedPayload);
        }
        return decodePlainText(payload);
    }
    return decode(attributedString(payload, contentClass), contentClass);
}

Bytes CocoaRichPayloadCodec::encode(const AttributedString& text, RichContentClass contentClass) {
    switch (contentClass) {
    case RichContentClass::plainText:
        return toBytes(text.utf8());
    case RichContentClass::attributedText:
        return archiveAttributedString(text);
    case RichContentClass::rtf:
        return toBytes(writeRtf(text));
    case RichContentClass::rtfd:
        return writeRtfd(text);
    case RichContentClass::html:
        return toBytes(writeHtml(text));
    default:
        fail(Case::unsupportedContentClass);
    }
}

Bytes CocoaRichPayloadCodec::encodeFixture(const AttributedString& text,
                                           RichContentClass contentClass) const {
    return encode(text, contentClass);
}

// Applies replacements to the payload and returns it newly encoded in the same format. Faults in
// the payload or the mapping are thrown as RichPayloadCodecError, while those the executor finds
// in the script pass through as RichDocumentError.
Bytes CocoaRichPayloadCodec::patch(const Bytes& sourceData, RichContentClass contentClass,
                                   const RichEditScript& script) const {
    // The permission alone is enough for a refusal, even when the script holds only replacements.
    if (script.allowsStructuralEdits ||
        std::any_of(script.operations.begin(), script.operations.end(), [](const auto& operation) {
            return operation.kind != EditOperationKind::replace;
        })) {
        fail(Case::structuralEditUnsupported);
    }
    const RichEditScriptExecutor executor;

    if (contentClass == RichContentClass::plainText) {
        const auto decoded = decode(sourceData, contentClass);
        // The executor makes the same comparison; doing it first reports a mismatch as an error of
        // the codec.
        if (!script.sourceInvariant.matches(decoded.document, false)) {
            fail(Case::sourceInvariantMismatch);
        }
        return toBytes(executor.apply(script, decoded.document).plainText());
    }

    const AttributedString source = attributedString(sourceData, contentClass);
    const RichPayloadDecodeResult decoded = decode(source, contentClass);
    if (!script.sourceInvariant.matches(decoded.document, false)) {
        fail(Case::sourceInvariantMismatch);
    }
    // Dry run: a faulty script is refused before anything is edited.
    executor.apply(script, decoded.document);

    // From the end of the payload towards its start, so that the run ranges of the source still
    // address the text in front of every edit made so far.
    std::vector<const RichEditOperation*> operations;
    for (const auto& operation : script.operations) {
        operations.push_back(&operation);
    }
    const auto payloadOffset = [&](const RichEditOperation* operation) -> std::int64_t {
        const auto found = decoded.runRanges.find(operation->runID);
        if (found == decoded.runRanges.end()) {
            return 0; // refused below, whatever its place
        }
        // A run starting at 10 and an operation at 3 inside it give 13, which is edited before an
        // operation at payload offset 4.
        return found->second.location + operation->range.location;
    };
    std::stable_sort(operations.begin(), operations.end(), [&](const auto* a, const auto* b) {
        return payloadOffset(a) > payloadOffset(b);
    });

    AttributedString working = source;
    for (const auto* operation : operations) {
        const auto found = decoded.runRanges.find(operation->runID);
        if (found == decoded.runRanges.end()) {
            fail(Case::runMappingUnavailable);
        }
        const UTF16TextRange& runRange = found->second;
        const auto upper = operation->range.upperBound();
        if (!upper || *upper > runRange.length) {
            fail(Case::runMappingUnavailable);
        }
        const auto start = static_cast<std::size_t>(runRange.location + operation->range.location);
        const auto length = static_cast<std::size_t>(operation->range.length);
        // Testing `start` first keeps the subtraction from wrapping below zero, and comparing with
        // the difference avoids a sum that could overflow.
        if (start > working.length() || length > working.length() - start) {
            fail(Case::runMappingUnavailable);
        }
        // Applies to any attachment at the start of the range, including kinds that decode leaves
        // editable. Insertions remove nothing and are not tested.
        if (length > 0 && working.attributesAt(start).attachment) {
            fail(Case::protectedObjectWouldBeLost);
        }
        TextAttributes attributes;
        // New text takes the attributes of the character at `start`, read before the replacement
        // changes it. At the end of the text the last character serves instead: with length 5, an
        // insertion at 5 uses position 4. An empty text leaves the attributes at their defaults.
        if (working.length() > 0) {
            attributes =
                working.attributesAt(start < working.length() ? start : working.length() - 1);
            // Otherwise text inserted next to an attachment would be marked as an attachment
            // itself.
            attributes.attachment.reset();
        }
        const std::u16string replacement = unicode::toUtf16(operation->replacement.str());
        working.replaceCharacters(start, length, replacement);
        // A deletion leaves no characters to carry attributes.
        if (!replacement.empty()) {
            working.setAttributes(start, replacement.size(), attributes);
        }
    }

    Bytes encoded = encode(working, contentClass);
    // A format may not carry everything over, so the fresh bytes are decoded again, and text or
    // structure that differs from the executor's result makes the patch fail. Style differences
    // are not compared.
    const RichPayloadDecodeResult reread = decode(encoded, contentClass);
    const RichSelectionDocument expected = executor.apply(script, decoded.document);
    if (!(Text(reread.document.plainText()) == expected.plainText()) ||
        !expected.structuralInvariant().validate(reread.document, false)) {
        fail(Case::encodedPayloadInvalid);
    }
    return encoded;
}

} // namespace murla
