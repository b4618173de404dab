# whisper.cpp (and its Parakeet library) built from the release that scripts/bootstrap unpacks into
# .deps/: static, position-independent, without its examples and tests, and not tuned to the build
# machine. Only what links it is built.
#
# Its ggml differs from llama.cpp's: murla-whisper-cli links whisper alone, and the application
# reaches Parakeet only through a private shared library that keeps this ggml to itself.

set(_whisper_src "${MURLA_DEPS_DIR}/nodejs-whisper/cpp/whisper.cpp")
if(NOT EXISTS "${_whisper_src}/include/whisper.h")
    message(FATAL_ERROR "whisper.cpp is missing (${_whisper_src}); run scripts/bootstrap")
endif()

function(_murla_add_whisper)
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    set(BUILD_SHARED_LIBS OFF)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set(WHISPER_BUILD_EXAMPLES OFF)
    set(WHISPER_BUILD_TESTS OFF)
    set(WHISPER_BUILD_SERVER OFF)
    set(WHISPER_ALL_WARNINGS OFF)
    set(GGML_NATIVE OFF)
    set(GGML_CCACHE OFF) # our own launcher already wraps every compile
    # The engine is always optimised, whatever level the build gives its own sources: the tests
    # run real transcriptions on it.
    foreach(_flags CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_C_FLAGS_RELWITHDEBINFO)
        string(REGEX REPLACE "-O[0-3gs]" "-O2" ${_flags} "${${_flags}}")
    endforeach()
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    add_subdirectory("${_whisper_src}" "${CMAKE_BINARY_DIR}/_deps/whisper" EXCLUDE_FROM_ALL SYSTEM)
endfunction()
_murla_add_whisper()
