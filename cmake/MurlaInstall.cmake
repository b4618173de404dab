# Where `cmake --install` puts the program. Everything is placed relative to the prefix, so one
# build installs into any prefix (`cmake --install build/release --prefix …`) and into the
# package's /usr:
#   bin/murla                      the program
#   libexec/murla/                 the Whisper helper and the private Parakeet library
#   lib/<triplet>/murla/           the prebuilt llama.cpp libraries and their CPU backends
#   share/applications, share/icons/hicolor, share/murla/autostart
#   share/man/man1/murla.1.gz      the manual page
# The program finds its libraries through a RUNPATH relative to its own file ($ORIGIN) and its
# helper by its own location (/proc/self/exe), never through the build or source tree.

set(MURLA_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/murla")
# Private libraries go where Debian keeps a package's private libraries on a multiarch system,
# lib/<triplet>/murla (lib/x86_64-linux-gnu/murla here): no folder of the dynamic linker's cache,
# so nothing has to run ldconfig for them. (CPack adds an ldconfig call to the package's scripts
# for any library directly in a folder of lib/.)
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
    set(MURLA_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/${CMAKE_LIBRARY_ARCHITECTURE}/murla")
else()
    set(MURLA_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/murla")
endif()

# The helper resolver looks for <program folder>/../libexec/murla.
file(RELATIVE_PATH _murla_helper_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${MURLA_INSTALL_HELPERDIR}")
if(NOT _murla_helper_from_bin STREQUAL "../libexec/murla")
    message(FATAL_ERROR "The program looks for its helper in ../libexec/murla beside its own "
                        "folder; CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_LIBEXECDIR put it at "
                        "${_murla_helper_from_bin}")
endif()
file(RELATIVE_PATH _murla_libs_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${MURLA_INSTALL_PRIVATE_LIBDIR}")

if(TARGET murla)
    set_target_properties(murla PROPERTIES
        INSTALL_RPATH "$ORIGIN/${_murla_libs_from_bin};$ORIGIN/${_murla_helper_from_bin}")
    install(TARGETS murla RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET murla-whisper-cli)
    install(TARGETS murla-whisper-cli RUNTIME DESTINATION ${MURLA_INSTALL_HELPERDIR})
endif()
if(TARGET murla_parakeet)
    install(TARGETS murla_parakeet LIBRARY DESTINATION ${MURLA_INSTALL_HELPERDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# The llama.cpp that bootstrap unpacked travels with the program; a system llama.cpp stays where
# the system has it. The CPU backends sit beside libllama, where the program loads them from.
if(TARGET murla_llama_lib)
    set(_murla_llama_files)
    foreach(_lib murla_llama_lib murla_ggml_lib murla_ggml_base_lib)
        get_target_property(_file ${_lib} IMPORTED_LOCATION)
        list(APPEND _murla_llama_files "${_file}")
    endforeach()
    get_filename_component(_llama_dir "${_file}" DIRECTORY)
    file(GLOB _murla_llama_backends "${_llama_dir}/libggml-cpu-*.so")
    install(FILES ${_murla_llama_files} ${_murla_llama_backends}
            DESTINATION ${MURLA_INSTALL_PRIVATE_LIBDIR})
    # Stripped like our own targets when the install strips (the package does); only the dynamic
    # symbols they are linked and loaded by stay.
    set(_murla_installed_llama)
    foreach(_file ${_murla_llama_files} ${_murla_llama_backends})
        get_filename_component(_name "${_file}" NAME)
        list(APPEND _murla_installed_llama "${MURLA_INSTALL_PRIVATE_LIBDIR}/${_name}")
    endforeach()
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(_file ${_murla_installed_llama})
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_file}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")
endif()

# The manual page with the project's version, compressed without a name or a time stamp, as
# Debian's policy asks and so that the same page gives the same bytes.
set(_murla_manual_page ${CMAKE_BINARY_DIR}/man/murla.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/murla.1.in ${_murla_manual_page} @ONLY)
add_custom_command(OUTPUT ${_murla_manual_page}.gz
    COMMAND gzip -9 -n -c ${_murla_manual_page} > ${_murla_manual_page}.gz
    DEPENDS ${_murla_manual_page}
    COMMENT "Compressing the manual page")
add_custom_target(murla_manual_page ALL DEPENDS ${_murla_manual_page}.gz)
install(FILES ${_murla_manual_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
