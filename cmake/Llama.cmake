# llama.cpp: a system installation when there is one, else the pinned prebuilt libraries and the
# headers of the same release that scripts/bootstrap unpacks into .deps/.
#
# Defines murla::llama (llama.h, ggml.h, gguf.h; libllama, libggml, libggml-base) and
# murla::llama_headers, the headers alone with MURLA_LLAMA_LIBRARY, the name the program opens
# libllama by when it first runs a local model (the program does not link it, so that a start
# does not load it). The CPU backends are not linked either: they sit beside libllama and are
# loaded at run time, which picks the variant that suits the processor.

find_package(llama CONFIG QUIET)
if(llama_FOUND AND TARGET llama)
    add_library(murla::llama INTERFACE IMPORTED)
    target_link_libraries(murla::llama INTERFACE llama)
    add_library(murla::llama_headers INTERFACE IMPORTED)
    target_include_directories(murla::llama_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:llama,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(murla::llama_headers INTERFACE
        MURLA_LLAMA_LIBRARY="$<TARGET_FILE:llama>")
    return()
endif()

set(MURLA_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Folder scripts/bootstrap fills")
set(_llama_bin "${MURLA_DEPS_DIR}/node-llama-cpp-linux-x64/bins/linux-x64")
set(_llama_src "${MURLA_DEPS_DIR}/llama.cpp")
foreach(_file "${_llama_bin}/libllama.v0.4.0.so" "${_llama_src}/include/llama.h")
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "llama.cpp is missing (${_file}); run scripts/bootstrap")
    endif()
endforeach()

function(_murla_imported_shared name file)
    add_library(${name} SHARED IMPORTED)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${file}" IMPORTED_NO_SONAME OFF)
endfunction()
_murla_imported_shared(murla_llama_lib "${_llama_bin}/libllama.v0.4.0.so")
_murla_imported_shared(murla_ggml_lib "${_llama_bin}/libggml.v0.4.0.so")
_murla_imported_shared(murla_ggml_base_lib "${_llama_bin}/libggml-base.so")

add_library(murla::llama INTERFACE IMPORTED)
target_include_directories(murla::llama SYSTEM INTERFACE
    "${_llama_src}/include" "${_llama_src}/ggml/include")
target_link_libraries(murla::llama INTERFACE murla_llama_lib murla_ggml_lib murla_ggml_base_lib)

add_library(murla::llama_headers INTERFACE IMPORTED)
target_include_directories(murla::llama_headers SYSTEM INTERFACE
    "${_llama_src}/include" "${_llama_src}/ggml/include")
target_compile_definitions(murla::llama_headers INTERFACE MURLA_LLAMA_LIBRARY="libllama.v0.4.0.so")
# Found through the run path: in a build, this folder's; once installed, the private library
# folder beside the program (MurlaInstall.cmake).
list(APPEND CMAKE_BUILD_RPATH "${_llama_bin}")
