#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace murla {

// The message of a caught error for a user-facing line: what() of a standard exception, else
// `fallback` (also for an empty pointer).
inline std::string describeException(const std::exception_ptr& error, std::string_view fallback) {
    if (!error) {
        return std::string(fallback);
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return std::string(fallback);
    }
}

} // namespace murla
