#pragma once

// A shared library opened by name at run time, for the large libraries only some work needs
// (the HTTP client, the inference engines): a start that never uses them does not load and
// relocate them and everything they bring. The name is always a fixed library name or a path the
// program chose itself, never one that came from outside.

#include <stdexcept>
#include <string>
#include <variant>

namespace murla {

class SharedLibrary {
public:
    // Opens `name` (a soname searched as the dynamic loader searches, or an absolute path) with
    // every symbol bound now and kept local. Throws std::runtime_error naming the library and the
    // loader's reason when it cannot be opened.
    explicit SharedLibrary(const std::string& name);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The file the loader opened for it.
    std::string path() const;

    // The address of `symbol` as a pointer of the given function type. Throws std::runtime_error
    // when the library has no such symbol.
    template <typename Function> Function* function(const char* symbol) const {
        return reinterpret_cast<Function*>(address(symbol));
    }

private:
    void* address(const char* symbol) const;

    std::string name_;
    void* handle_ = nullptr;
};

// What `Load` returns (a library and the functions taken from it), made by the first caller and
// never destroyed: the functions may still run on other threads while the program exits. A load
// that failed is not tried again; every caller gets its reason as std::runtime_error.
template <auto Load> const auto& loadedOnce() {
    using Loaded = decltype(Load());
    using Outcome = std::variant<Loaded, std::string>;
    static const auto* const outcome = []() -> const Outcome* {
        try {
            return new Outcome(Load());
        } catch (const std::runtime_error& failure) {
            return new Outcome(std::string(failure.what()));
        }
    }();
    if (const auto* failure = std::get_if<std::string>(outcome)) {
        throw std::runtime_error(*failure);
    }
    return std::get<Loaded>(*outcome);
}

} // namespace murla
