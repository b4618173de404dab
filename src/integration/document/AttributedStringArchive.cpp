/*
 * Turns an AttributedString into a JSON document and back. Writing stores the whole text once and
 * then, for each run, its length and attributes; locations are left out because the order of the
 * runs implies them. Reading walks the runs in that order, cuts the text by their lengths and
 * appends piece by piece, so neighbouring runs with equal attributes merge again. Decoding
 * failures leave the reader as a RichPayloadCodecError.
 */
#include "integration/document/AttributedStringArchive.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"
#include "integration/document/RichPayloadCodecError.hpp"

namespace murla {

namespace {

// Written by the archiver and demanded by the unarchiver, so changing it makes existing archives
// unreadable.
constexpr std::string_view kArchiveKind = "murla.attributed-string";

} // namespace

// These names are stored in archives; renaming one breaks reading of links saved under the old
// name.
template <> struct EnumTable<LinkAttribute::Kind> {
    static constexpr std::array entries{
        EnumEntry{LinkAttribute::Kind::url, "url"},
        EnumEntry{LinkAttribute::Kind::text, "text"},
        EnumEntry{LinkAttribute::Kind::number, "number"},
    };
};

namespace {

OrderedJson encodeAttributes(const TextAttributes& attributes) {
    OrderedJson object = OrderedJson::object();
    if (const auto& font = attributes.font) {
        OrderedJson value = OrderedJson::object();
        putOptional(value, "family",
                    font->family ? std::optional<Text>(*font->family) : std::nullopt);
        value["bold"] = font->bold;
        value["italic"] = font->italic;
        value["monospace"] = font->monospace;
        object["font"] = std::move(value);
    }
    putOptional(object, "underlineStyle", attributes.underlineStyle);
    putOptional(object, "strikethroughStyle", attributes.strikethroughStyle);
    if (const auto& link = attributes.link) {
        object["link"] = {{"kind", jsonEnum(link->kind)}, {"value", link->value}};
    }
    if (const auto& attachment = attributes.attachment) {
        OrderedJson value = OrderedJson::object();
        value["textAttachment"] = attachment->isTextAttachment;
        if (const auto& wrapper = attachment->fileWrapper) {
            // Written even when both members are absent: an empty object still tells a wrapper
            // without name or contents from an attachment without a wrapper.
            OrderedJson file = OrderedJson::object();
            if (wrapper->preferredFilename) {
                file["preferredFilename"] = *wrapper->preferredFilename;
            }
            if (wrapper->regularFileContents) {
                file["regularFileContents"] = crypto::base64Encode(*wrapper->regularFileContents);
            }
            value["fileWrapper"] = std::move(file);
        }
        object["attachment"] = std::move(value);
    }
    return object;
}

// Each absent group leaves its optional empty. Once a font object is there, its three flags are
// required and only the family may be missing.
TextAttributes decodeAttributes(const JsonReader& reader) {
    reader.expectObject();
    TextAttributes attributes;
    if (const auto font = reader.find("font")) {
        attributes.font =
            FontAttribute{font->optionalString("family"), font->requireBool("bold"),
                          font->requireBool("italic"), font->requireBool("monospace")};
    }
    attributes.underlineStyle = reader.optionalInt64("underlineStyle");
    attributes.strikethroughStyle = reader.optionalInt64("strikethroughStyle");
    if (const auto link = reader.find("link")) {
        attributes.link = LinkAttribute{link->requireEnum<LinkAttribute::Kind>("kind"),
                                        link->requireString("value")};
    }
    if (const auto attachment = reader.find("attachment")) {
        AttachmentAttribute value;
        value.isTextAttachment = attachment->requireBool("textAttachment");
        if (const auto file = attachment->find("fileWrapper")) {
            FileWrapper wrapper;
            wrapper.preferredFilename = file->optionalString("preferredFilename");
            if (const auto contents = file->optionalString("regularFileContents")) {
                wrapper.regularFileContents = crypto::base64Decode(*contents);
                // The key was present, so an empty result here means undecodable Base64, not a
                // folder without contents.
                if (!wrapper.regularFileContents) {
                    file->fail("expected Base64 contents");
                }
            }
            value.fileWrapper = std::move(wrapper);
        }
        attributes.attachment = std::move(value);
    }
    return attributes;
}

} // namespace

Bytes archiveAttributedString(const AttributedString& text) {
    OrderedJson archive = OrderedJson::object();
    archive["archive"] = kArchiveKind;
    archive["version"] = 1;
    // Encoded whole rather than run by run, so a surrogate pair that straddles two runs stays
    // intact. The run lengths still count UTF-16 units, not UTF-8 bytes: "é!" has length 2 here
    // although it takes 3 bytes.
    archive["string"] = text.utf8();
    OrderedJson runs = OrderedJson::array();
    for (const auto& run : text.runs()) {
        runs.push_back({{"length", run.length}, {"attributes", encodeAttributes(run.attributes)}});
    }
    archive["runs"] = std::move(runs);
    return toBytes(encodeJson(archive, {.escapeSlash = false}));
}

AttributedString unarchiveAttributedString(const Bytes& archive) {
    try {
        const OrderedJson document = parseJson(toString(archive));
        const JsonReader reader(document);
        if (reader.requireString("archive") != kArchiveKind ||
            reader.requireInt64("version") != 1) {
            throw RichPayloadCodecError(RichPayloadCodecError::Case::malformedPayload);
        }
        const std::u16string string = unicode::toUtf16(reader.requireString("string"));
        AttributedString out;
        std::size_t covered = 0;
        for (const auto& run : reader.at("runs").asArray()) {
            const std::int64_t length = run.requireInt64("length");
            // The sign is tested before the cast, and covered never exceeds the size, so the
            // subtraction cannot wrap. With 5 units and 3 covered, a length of 2 passes and 3
            // fails.
            if (length <= 0 || static_cast<std::uint64_t>(length) > string.size() - covered) {
                run.fail("run outside the string");
            }
            out.append(
                std::u16string_view(string).substr(covered, static_cast<std::size_t>(length)),
                decodeAttributes(run.at("attributes")));
            covered += static_cast<std::size_t>(length);
        }
        // Catches runs that stop short, such as 3 units covered out of 5. Since zero lengths are
        // refused above, an empty string needs an empty run list.
        if (covered != string.size()) {
            reader.fail("runs do not cover the string");
        }
        return out;
    } catch (const DecodingError&) {
        // Callers see one kind of error, whether the JSON, a value's type or the run lengths were
        // at fault.
        throw RichPayloadCodecError(RichPayloadCodecError::Case::malformedPayload);
    }
}

} // namespace murla
