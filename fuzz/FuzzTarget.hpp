#pragma once

// The fuzz targets: one entry point per family of readers of outside input, fed with arbitrary
// bytes. The same entry points serve the libFuzzer programs (one program per target) and the
// corpus replay test, so a fault found once by the fuzzer stays fixed in `make test`.
//
// A target file defines exactly one target, named like the file:
//
//     MURLA_FUZZ_TARGET(Uri) {
//         const std::string_view text = murla::fuzz::asText(data);
//         ...
//     }
//
// An entry point returns normally for input it accepts or refuses with the errors the reader
// documents; it lets every other exception escape (so libFuzzer reports it as a crash) and
// throws FuzzFailure when a promise of the reader does not hold (a round trip that changes the
// value, a result outside its bounds). Its corpus is the folder fuzz/corpus/<name>/.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla::fuzz {

using Input = std::span<const std::uint8_t>;
using Entry = void (*)(Input);

struct Target {
    std::string name;
    Entry entry;
};

// Every target linked into this program, in registration order.
const std::vector<Target>& targets();

struct Registration {
    Registration(std::string name, Entry entry);
};

// A broken promise of the code under test.
class FuzzFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws FuzzFailure with the message unless the condition holds.
void require(bool condition, const char* promise);

inline std::string_view asText(Input data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Splits the input at the first NUL byte into two texts (the second empty when there is none),
// for targets that compare two texts.
std::pair<std::string_view, std::string_view> splitPair(Input data);

// A path in a private folder of this process (created on first use, removed at exit), for
// targets that read files through the stores.
std::filesystem::path scratchPath(std::string_view name);
// Writes the bytes as a plain file, replacing what was there.
void writeScratchFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace murla::fuzz

#define MURLA_FUZZ_TARGET(name)                                                                    \
    static void murlaFuzzEntry_##name(::murla::fuzz::Input data);                                  \
    static const ::murla::fuzz::Registration murlaFuzzRegistration_##name(#name,                   \
                                                                          murlaFuzzEntry_##name);  \
    static void murlaFuzzEntry_##name(::murla::fuzz::Input data)
