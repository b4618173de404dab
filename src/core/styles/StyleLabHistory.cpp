/*
 * Keeps a short list of examples in one JSON file, passing it through normalized() both after
 * reading and before writing. read() and write() do the file work and take no lock themselves;
 * save() and append() create the folder, take the lock and then call them. The store remembers
 * only a path and a file system, so each call works on what is on disk at that moment. A decoding
 * failure leaves read() as an exception, which stops append() before it writes.
 */
#include "core/styles/StyleLabHistory.hpp"

#include "base/FileLock.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <set>

namespace murla {

std::string StyleLabExample::summary() const {
    const std::string_view app = appName.empty() ? std::string_view("Unknown app") : appName.view();
    return std::string(displayName(action)) + " in " + std::string(app) + " - " +
           std::string(rawValue(outcome));
}

OrderedJson toJson(const StyleLabExample& example) {
    OrderedJson json = OrderedJson::object();
    json["id"] = example.id.string();
    json["createdAt"] = secondsSinceReferenceDate(example.createdAt);
    json["action"] = toJson(example.action);
    json["mode"] = jsonEnum(example.mode);
    json["modelDescription"] = example.modelDescription.str();
    json["appName"] = example.appName.str();
    json["originalText"] = example.originalText.str();
    json["revisedText"] = example.revisedText.str();
    json["outcome"] = jsonEnum(example.outcome);
    return json;
}

void fromJson(const JsonReader& reader, StyleLabExample& example) {
    example.id = reader.require<Uuid>("id");
    example.createdAt = timestampFromReferenceDateSeconds(reader.requireDouble("createdAt"));
    example.action = reader.require<WritingActionKind>("action");
    example.mode = reader.requireEnum<ModelExecutionPolicy>("mode");
    example.modelDescription = reader.requireText("modelDescription");
    example.appName = reader.requireText("appName");
    example.originalText = reader.requireText("originalText");
    example.revisedText = reader.requireText("revisedText");
    example.outcome = reader.requireEnum<StyleLabExampleOutcome>("outcome");
}

std::string StyleLabHistoryStoreError::userMessage() const {
    return what();
}

// A string literal needs no allocation, which suits noexcept, and the pointer stays valid after
// the exception is gone.
const char* StyleLabHistoryStoreError::what() const noexcept {
    return "Style Lab history could not be decoded.";
}

std::filesystem::path StyleLabHistoryStore::defaultFilePath(const AppPaths& paths) {
    return paths.applicationDataDir() / "StyleLabHistory.json";
}

// Keeps the address of the file system without owning it, so that object must outlive the store.
StyleLabHistoryStore::StyleLabHistoryStore(std::filesystem::path filePath, FileSystem& fileSystem)
    : filePath_(std::move(filePath)), fileSystem_(&fileSystem) {}

std::vector<StyleLabExample>
StyleLabHistoryStore::normalized(std::vector<StyleLabExample> examples) {
    // Blank examples go first, so that one cannot claim an id and push out a later, non-blank
    // example with the same id.
    std::erase_if(examples,
                  [](const StyleLabExample& e) { return unicode::isBlank(e.originalText.view()); });

    std::set<Uuid> seen;
    // insert() reports false for an id already seen. Position decides, not date: of two examples
    // sharing an id, the one nearer the front stays even if it is older.
    std::erase_if(examples, [&](const StyleLabExample& e) { return !seen.insert(e.id).second; });

    std::stable_sort(examples.begin(), examples.end(),
                     [](const StyleLabExample& a, const StyleLabExample& b) {
                         return a.createdAt > b.createdAt;
                     });
    // Cutting after the sort drops the oldest: of 51 distinct examples, the one with the earliest
    // date goes.
    if (examples.size() > maximumExamples) {
        examples.resize(maximumExamples);
    }
    return examples;
}

std::filesystem::path StyleLabHistoryStore::lockFile() const {
    std::filesystem::path lock = filePath_;
    // Appends to the file name itself, giving "StyleLabHistory.json.lock"; the / operator would
    // make a path below the history file instead.
    lock += ".lock";
    return lock;
}

std::vector<StyleLabExample> StyleLabHistoryStore::read() const {
    fileSystem_->removeAbandonedTemps(filePath_);
    if (!fileSystem_->exists(filePath_)) {
        return {};
    }
    // Outside the try block, so a failed read reaches the caller unchanged and is not reported as
    // invalid data.
    const std::string bytes = fileSystem_->readFile(filePath_);
    std::vector<StyleLabExample> examples;
    try {
        const OrderedJson document = parseJson(bytes);
        // One bad element rejects the whole file. Skipping it would let append() write back the
        // shortened list and lose the rest.
        for (const auto& element : JsonReader(document).asArray()) {
            examples.push_back(element.as<StyleLabExample>());
        }
    } catch (const DecodingError&) {
        throw StyleLabHistoryStoreError(StyleLabHistoryStoreError::Case::invalidData);
    }
    return normalized(std::move(examples));
}

// Expects a list that is already normalised, an existing folder and a lock held by the caller.
void StyleLabHistoryStore::write(const std::vector<StyleLabExample>& normalizedExamples) {
    OrderedJson array = OrderedJson::array();
    for (const auto& example : normalizedExamples) {
        array.push_back(toJson(example));
    }
    const std::string bytes =
        encodeJson(array, {.escapeSlash = true, .sortKeys = true, .pretty = true});
    fileSystem_->writeAtomic(filePath_, bytes, 0600);
}

std::vector<StyleLabExample> StyleLabHistoryStore::load() const {
    return read();
}

void StyleLabHistoryStore::save(const std::vector<StyleLabExample>& examples) {
    // Replaces the stored list without reading it, so stored examples missing from the argument
    // are gone afterwards.
    const auto list = normalized(examples);
    // The folder comes before the lock, because the lock file lives in it.
    fileSystem_->createDirectories(filePath_.parent_path(), 0700);
    const FileLock lock(lockFile());
    write(list);
}

std::vector<StyleLabExample> StyleLabHistoryStore::append(const StyleLabExample& example) {
    fileSystem_->createDirectories(filePath_.parent_path(), 0700);
    // Read and write under one lock: another copy of the application appending at the same
    // moment must not have its example overwritten.
    const FileLock lock(lockFile());
    std::vector<StyleLabExample> list{example};
    const auto stored = read();
    list.insert(list.end(), stored.begin(), stored.end());
    // With 50 stored examples the list now has 51 and the oldest goes. That can be the new example
    // itself if its date is the earliest, so the returned list need not contain it.
    list = normalized(std::move(list));
    write(list);
    return list;
}

void StyleLabHistoryStore::clear() {
    // Returns before the lock is taken, since the folder for the lock file may not exist yet.
    if (!fileSystem_->exists(filePath_)) {
        return;
    }
    const FileLock lock(lockFile());
    fileSystem_->remove(filePath_);
}

} // namespace murla
