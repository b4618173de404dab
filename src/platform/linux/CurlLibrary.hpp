#pragma once

// libcurl, loaded by the first transfer rather than with the program. It brings two dozen
// libraries of its own (TLS, Kerberos, LDAP, SSH, IDN, ...) whose loading and relocation were a
// large part of the program's start, though a start makes no request before its hot keys are
// ready. Every call of ours goes through the functions below, named as libcurl names them
// without its prefix; the first one loads the library and runs its global initialisation.

#include <curl/curl.h>

namespace murla::curl {

struct Library {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

// The loaded library, initialised. Loads it on the first call (from any thread, once); throws
// std::runtime_error when it cannot be loaded or initialised, and again on every later call.
const Library& library();

template <typename Value> CURLcode easy_setopt(CURL* handle, CURLoption option, Value value) {
    return library().easy_setopt(handle, option, value);
}
template <typename Out> CURLcode easy_getinfo(CURL* handle, CURLINFO info, Out* out) {
    return library().easy_getinfo(handle, info, out);
}

} // namespace murla::curl
