// The libFuzzer entry of a program built from one target file.

#include "FuzzTarget.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& all = murla::fuzz::targets();
    if (all.size() != 1) {
        std::fprintf(stderr, "a fuzz program must hold exactly one target, not %zu\n", all.size());
        std::abort();
    }
    all.front().entry(murla::fuzz::Input(data, size));
    return 0;
}
