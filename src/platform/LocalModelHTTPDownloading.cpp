/*
 * Turns resume data into JSON bytes and back, and builds the error that carries such bytes
 * together with the message shown for them.
 */
#include "platform/LocalModelHTTPDownloading.hpp"

#include "base/Bytes.hpp"
#include "base/Json.hpp"

namespace murla {

Bytes LocalModelResumeData::encoded() const {
    OrderedJson json = OrderedJson::object();
    json["url"] = url;
    json["partialPath"] = partialPath;
    json["bytesReceived"] = bytesReceived;
    // An absent validator is left out rather than written as null or an empty string, so absence
    // and emptiness stay distinct.
    if (etag) {
        json["etag"] = *etag;
    }
    if (lastModified) {
        json["lastModified"] = *lastModified;
    }
    return toBytes(encodeJson(json));
}

std::optional<LocalModelResumeData> LocalModelResumeData::parse(const Bytes& bytes) {
    try {
        const OrderedJson document = parseJson(asStringView(bytes));
        const JsonReader reader(document);
        if (!reader.isObject()) {
            return std::nullopt;
        }
        LocalModelResumeData data;
        data.url = reader.requireString("url");
        data.partialPath = reader.requireString("partialPath");
        data.bytesReceived = reader.requireInt64("bytesReceived");
        data.etag = reader.optionalString("etag");
        data.lastModified = reader.optionalString("lastModified");
        // Having the right types is not enough: empty strings and negative counts are refused too,
        // while a count of 0 passes.
        if (data.url.empty() || data.partialPath.empty() || data.bytesReceived < 0) {
            return std::nullopt;
        }
        return data;
    } catch (const DecodingError&) {
        // Only decoding errors mean "no resume data"; other exceptions reach the caller.
        return std::nullopt;
    }
}

namespace {

// An exception_ptr can only be read by rethrowing it, and rethrowing a null one is undefined,
// hence the check first.
std::string describe(const std::exception_ptr& error) {
    if (!error) {
        return "The download failed.";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The download failed.";
    }
}

} // namespace

// The message is built from the members because the parameters are already moved from; this relies
// on message_ being declared last.
LocalModelHTTPDownloadError::LocalModelHTTPDownloadError(std::exception_ptr underlying,
                                                         std::optional<Bytes> resumeData)
    : underlying_(std::move(underlying)), resumeData_(std::move(resumeData)),
      message_(resumeData_ ? "Download paused. Try again to resume." : describe(underlying_)) {}

} // namespace murla
