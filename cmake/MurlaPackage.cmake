# `make package`: a Debian package of what `cmake --install` puts in place, for /usr. Its copyright
# file names the engines it carries, with the licence texts of the very releases bootstrap
# unpacked; dpkg-shlibdeps finds the runtime dependencies the binaries link, and the libraries
# opened by name are declared below.

set(MURLA_PACKAGE_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/murla")

# A licence text in the copyright file's form: each line indented by one space, blank lines " .".
function(_murla_copyright_text out file)
    file(READ "${file}" text)
    string(STRIP "${text}" text)
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(${out} " ${text}" PARENT_SCOPE)
endfunction()

if(TARGET murla_llama_lib AND EXISTS "${MURLA_DEPS_DIR}/llama.cpp/LICENSE")
    _murla_copyright_text(MURLA_LLAMA_LICENSE "${MURLA_DEPS_DIR}/llama.cpp/LICENSE")
    _murla_copyright_text(MURLA_NODE_LLAMA_LICENSE "${MURLA_DEPS_DIR}/node-llama-cpp-linux-x64/LICENSE")
    _murla_copyright_text(MURLA_WHISPER_LICENSE "${_whisper_src}/LICENSE")
    file(READ "${MURLA_DEPS_DIR}/node-llama-cpp/llama/binariesGithubRelease.json" _release)
    string(JSON MURLA_LLAMA_RELEASE GET "${_release}" release)
    file(READ "${MURLA_DEPS_DIR}/node-llama-cpp-linux-x64/package.json" _package)
    string(JSON MURLA_LLAMA_PACKAGE_VERSION GET "${_package}" version)
    file(STRINGS "${_whisper_src}/CMakeLists.txt" _whisper_project REGEX "project\\(.*VERSION")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" MURLA_WHISPER_VERSION "${_whisper_project}")
    configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in
                   ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/copyright DESTINATION ${MURLA_PACKAGE_DOCDIR})
endif()

# Compressed without a name or a time stamp, so the same changelog gives the same bytes.
set(_murla_changelog_gz ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${_murla_changelog_gz}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${_murla_changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog
    COMMENT "Compressing the package changelog")
add_custom_target(murla_changelog ALL DEPENDS ${_murla_changelog_gz})
install(FILES ${_murla_changelog_gz} DESTINATION ${MURLA_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murla)
set(CPACK_PACKAGE_VENDOR "Murla developers")
set(CPACK_PACKAGE_CONTACT "Murla developers <developers@murla.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation and AI writing actions for every application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A tray program for the X11 desktop: a hot key records speech and inserts\n\
the text where you were typing (local Whisper or the Murla cloud), and\n\
three more hot keys rewrite the selected text (Fix, Native, Translate) with\n\
a local llama.cpp model or the cloud, show the change as a word diff and\n\
apply it back.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What is opened at run time by name, which dpkg-shlibdeps cannot see: libcurl at the first
# transfer, and Qt's xcb platform plugin, without which the program cannot start (libqt6gui6 only
# recommends it). CPack adds dpkg-shlibdeps' result to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.68.0), qt6-qpa-plugins")
# Relative to the package's root, where dpkg-shlibdeps runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "usr/${MURLA_INSTALL_PRIVATE_LIBDIR}" "usr/${MURLA_INSTALL_HELPERDIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
