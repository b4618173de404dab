/*
 * Collects the fuzz targets that register themselves during static initialization and hands them
 * out as one list, alongside helpers that entry points use to check promises, split input and put
 * bytes on disk for path-based readers.
 */
#include "FuzzTarget.hpp"

#include "base/FileSystem.hpp"

#include <cstdlib>
#include <fstream>

namespace murla::fuzz {

namespace {

std::vector<Target>& registry() {
    // Built on first call, so a Registration in another source file can run before this file's own
    // statics are initialized.
    static std::vector<Target> all;
    return all;
}

} // namespace

const std::vector<Target>& targets() {
    return registry();
}

Registration::Registration(std::string name, Entry entry) {
    registry().push_back({std::move(name), entry});
}

void require(bool condition, const char* promise) {
    if (!condition) {
        throw FuzzFailure(promise);
    }
}

std::pair<std::string_view, std::string_view> splitPair(Input data) {
    const std::string_view text = asText(data);
    const auto separator = text.find('\0');
    if (separator == std::string_view::npos) {
        return {text, {}};
    }
    // Later NULs stay in the second text: "ab\0c\0d" splits at 2 into "ab" and "c\0d". Both views
    // point into the input's bytes.
    return {text.substr(0, separator), text.substr(separator + 1)};
}

std::filesystem::path scratchPath(std::string_view name) {
    static const PrivateTempDir folder(std::nullopt, std::filesystem::temp_directory_path());
    // An absolute name would replace the folder in this join, so pass relative ones.
    return folder.path() / name;
}

void writeScratchFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here surfaces a failed write, which the stream's destructor would swallow.
    if (!out.flush()) {
        throw std::runtime_error("cannot write a scratch file");
    }
}

} // namespace murla::fuzz
