/*
 * Wraps dlopen, dlsym and dlclose so that a failed open or lookup becomes an exception carrying
 * the loader's own message, with stale messages cleared first.
 */
#include "base/SharedLibrary.hpp"

#include <dlfcn.h>
#include <link.h>

#include <stdexcept>

namespace murla {

namespace {

// dlerror clears the message as it returns it, so one failure can be read just once.
std::string loaderReason() {
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "no reason given";
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
    ::dlerror();
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error(name + " could not be loaded: " + loaderReason());
    }
}

// A constructor that throws never leads here, so handle_ is non-null.
SharedLibrary::~SharedLibrary() {
    ::dlclose(handle_);
}

std::string SharedLibrary::path() const {
    const link_map* map = nullptr;
    if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        return map->l_name;
    }
    return name_;
}

void* SharedLibrary::address(const char* symbol) const {
    ::dlerror();
    void* found = ::dlsym(handle_, symbol);
    if (found == nullptr) {
        throw std::runtime_error(name_ + " has no " + symbol + ": " + loaderReason());
    }
    return found;
}

} // namespace murla
