# murla_add_test_suite(<name> SOURCES_DIR <dir> LIBS <libs...> [LABELS <labels...>])
# Builds every *.cpp in <dir> (not recursive) into one GoogleTest program and registers each
# test case with CTest as "<name>.<Suite>.<Test>", so a suite can be selected with -R '^name\.'.
# Suites labelled "desktop" need the private X11 session of scripts/test-desktop; the ci test
# preset leaves them out and the desktop preset runs only them.
function(murla_add_test_suite name)
    cmake_parse_arguments(ARG "" "SOURCES_DIR" "LIBS;LABELS" ${ARGN})
    file(GLOB suite_sources CONFIGURE_DEPENDS "${ARG_SOURCES_DIR}/*.cpp")
    if(NOT suite_sources)
        return()
    endif()
    string(REPLACE "." "_" target "murla_${name}_tests")
    add_executable(${target} ${suite_sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} murla_test_support GTest::gmock GTest::gtest_main murla_warnings)
    gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "MURLA_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS "${ARG_LABELS}")
endfunction()
