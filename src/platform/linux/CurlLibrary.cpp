/*
 * Resolves the libcurl entry points by name into a table of function pointers, then runs libcurl's
 * global initialisation. The work happens on the first request for the table; later requests get a
 * reference to the same table, which the setopt and getinfo wrappers also go through.
 */
#include "platform/linux/CurlLibrary.hpp"

#include "base/SharedLibrary.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace murla::curl {

namespace {

// The soname of the libcurl the headers describe (its ABI has kept this name since 7.16).
constexpr const char* kLibraryName = "libcurl.so.4";

// Keeps the opened library next to the pointers taken from it: they are addresses inside the
// library, so it has to stay loaded for as long as anyone may call them.
struct Loaded {
    std::unique_ptr<SharedLibrary> file;
    Library functions;
};

Loaded load() {
    Loaded loaded{std::make_unique<SharedLibrary>(kLibraryName), {}};
    const SharedLibrary& file = *loaded.file;
    Library& f = loaded.functions;
    f.global_init = file.function<CURLcode(long)>("curl_global_init");
    f.easy_init = file.function<CURL*()>("curl_easy_init");
    f.easy_setopt = file.function<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    f.easy_getinfo = file.function<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    f.easy_cleanup = file.function<void(CURL*)>("curl_easy_cleanup");
    f.slist_append = file.function<curl_slist*(curl_slist*, const char*)>("curl_slist_append");
    f.slist_free_all = file.function<void(curl_slist*)>("curl_slist_free_all");
    f.multi_init = file.function<CURLM*()>("curl_multi_init");
    f.multi_add_handle = file.function<CURLMcode(CURLM*, CURL*)>("curl_multi_add_handle");
    f.multi_remove_handle = file.function<CURLMcode(CURLM*, CURL*)>("curl_multi_remove_handle");
    f.multi_perform = file.function<CURLMcode(CURLM*, int*)>("curl_multi_perform");
    f.multi_poll =
        file.function<CURLMcode(CURLM*, curl_waitfd*, unsigned int, int, int*)>("curl_multi_poll");
    f.multi_wakeup = file.function<CURLMcode(CURLM*)>("curl_multi_wakeup");
    f.multi_info_read = file.function<CURLMsg*(CURLM*, int*)>("curl_multi_info_read");
    f.multi_cleanup = file.function<CURLMcode(CURLM*)>("curl_multi_cleanup");
    // Runs before the table is returned, so no caller can create a handle ahead of the global
    // initialisation. On failure the table is dropped with the exception.
    if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
    return loaded;
}

} // namespace

const Library& library() {
    return loadedOnce<load>().functions;
}

} // namespace murla::curl
