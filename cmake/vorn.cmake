# vorn_package(NAME <target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE file.cpp ...])
#
# One package is one directory and one library: every .cpp in the directory that is not a
# *_test.cpp or *_benchmark.cpp belongs to the library; the *_test.cpp files build one test
# executable per package, registered with ctest. Files are globbed so a new file needs no edit
# here; CONFIGURE_DEPENDS makes the build notice added files.
#
# Every call also appends the package's declared dependencies to the package manifest
# (vorn_packages.tsv in the build directory, rewritten at every configure), which the layering
# check reads: a file may include only headers of its own package and of the packages it
# declares (see docs/architecture.md, "Layering").
set(VORN_PACKAGE_MANIFEST ${PROJECT_BINARY_DIR}/vorn_packages.tsv)
file(WRITE ${VORN_PACKAGE_MANIFEST} "name\tdir\tdeps\tprivate_deps\ttest_deps\n")

function(vorn_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # The test executable links the library, its test dependencies and the shared test helpers.
  set(_linked_test_deps ${P_TEST_DEPS} vorn_testing)
  list(JOIN P_DEPS "," _deps)
  list(JOIN P_PRIVATE_DEPS "," _private_deps)
  list(JOIN _linked_test_deps "," _test_deps)
  file(APPEND ${VORN_PACKAGE_MANIFEST}
       "${P_NAME}\t${_dir}\t${_deps}\t${_private_deps}\t${_test_deps}\n")
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_lib_sources)
  set(_test_sources)
  foreach(_f IN LISTS _all)
    get_filename_component(_base ${_f} NAME)
    if(_base IN_LIST P_EXCLUDE)
      continue()
    endif()
    if(_f MATCHES "_test\\.cpp$")
      list(APPEND _test_sources ${_f})
    elseif(NOT _f MATCHES "_benchmark\\.cpp$")
      list(APPEND _lib_sources ${_f})
    endif()
  endforeach()
  if(_lib_sources)
    add_library(${P_NAME} STATIC ${_lib_sources})
    target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  if(VORN_TESTS AND _test_sources)
    add_executable(${P_NAME}_test ${_test_sources})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} vorn_testing
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${P_NAME}_test PRIVATE
                               VORN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                               VORN_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    gtest_discover_tests(${P_NAME}_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# The layering check: every package's includes against its declared dependencies. It reads the
# manifest above and the source tree, so it sees a new include without a rebuild.
if(VORN_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME Layering.Includes
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_layering.py
                   ${VORN_PACKAGE_MANIFEST} ${PROJECT_SOURCE_DIR})
  add_test(NAME Layering.CheckerSelfTest
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_layering_test.py)
  # No getenv or getcwd in app/ or scripts/ (both are read through platform/base/process_env.h),
  # and no direct reach of the outside world outside the start-up and tests (it is reached
  # through platform/outside/outside.h).
  add_test(NAME ProcessState.Calls
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_process_state.py
                   ${VORN_PACKAGE_MANIFEST} ${PROJECT_SOURCE_DIR})
  add_test(NAME ProcessState.CheckerSelfTest
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_process_state_test.py)
  add_test(NAME BuildReport.Tables
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/build_report_test.py)
endif()
