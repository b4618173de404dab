#include "core/styles/TermList.hpp"

#include "base/Unicode.hpp"

namespace murla {

std::vector<Text> splitTermList(std::string_view text) {
    std::vector<Text> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\n,", start);
        pieces.emplace_back(unicode::trim(text.substr(start, end - start)));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

} // namespace murla
