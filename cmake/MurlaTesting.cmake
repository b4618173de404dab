# murla_add_test_suite(<name> SOURCES_DIR <dir> LIBS <libs...> [LABELS <labels...>]
#                      [ENVIRONMENT_MODIFICATION <change>])
# Builds every *.cpp in <dir> (not recursive) into one GoogleTest program and registers each
# test case with CTest as "<name>.<Suite>.<Test>", so a suite can be selected with -R '^name\.'.
# Suites labelled "desktop" need the private X11 session of scripts/test-desktop; the ci test
# preset leaves them out and the desktop preset runs only them.
# The sources of a program compile in batches (unity build): the test files share their heavy
# headers, so this saves most of their compile time. File-local helpers therefore need names that
# are unique within a test folder. ENVIRONMENT_MODIFICATION is one CTest environment change for
# every test of the program (e.g. "ASAN_OPTIONS=string_append::opt=1").
# Every case that needs the test desktop holds this CTest resource lock while it runs.
set(MURLA_TEST_DESKTOP_LOCK test_desktop)
function(murla_add_test_suite name)
    cmake_parse_arguments(ARG "" "SOURCES_DIR;ENVIRONMENT_MODIFICATION" "LIBS;LABELS" ${ARGN})
    file(GLOB suite_sources CONFIGURE_DEPENDS "${ARG_SOURCES_DIR}/*.cpp")
    if(NOT suite_sources)
        return()
    endif()
    string(REPLACE "." "_" target "murla_${name}_tests")
    add_executable(${target} ${suite_sources})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${MURLA_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 10)
    if(MURLA_UNITY_TESTS)
        # g++ reports file-local types used by templates from headers as soon as the file is not
        # the main file of its unit, which every file of a batch is not.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(MURLA_TEST_OPTIMIZATION)
        target_compile_options(${target} PRIVATE ${MURLA_TEST_OPTIMIZATION})
    endif()
    # Each test case runs in a process of its own. Linked position-dependent, a test program no
    # longer rewrites millions of relative relocations at every start (about half of a
    # sanitized program's start-up); its objects stay position-independent, as Qt requires.
    target_link_options(${target} PRIVATE -no-pie)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} murla_test_support GTest::gmock GTest::gtest_main murla_warnings)
    # Only properties with a value: an empty one drops out of the list and shifts every later
    # name onto a value.
    set(properties ENVIRONMENT "MURLA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if("desktop" IN_LIST ARG_LABELS)
        target_sources(${target} PRIVATE ${MURLA_DESKTOP_GAP_REPORT})
    endif()
    # The desktop suites share one X display: its focus, keyboard, grabbed keys and clipboard.
    # `ctest -j N` runs them one at a time, beside the suites that need no display.
    if(ARG_LABELS MATCHES "(^|;)desktop")
        list(APPEND properties RESOURCE_LOCK ${MURLA_TEST_DESKTOP_LOCK})
    endif()
    if(ARG_ENVIRONMENT_MODIFICATION)
        list(APPEND properties ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties})
endfunction()
