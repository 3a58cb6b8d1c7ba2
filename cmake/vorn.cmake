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
#
# With VORN_SHARED_PACKAGES (the sanitized test tree) every package library is a shared
# library, all of them in the build directory's lib/ (one RPATH entry): each of the ~100 test
# executables then holds its own tests only, instead of a copy of its package's whole
# dependency closure with the sanitizers' records of every function in it. Otherwise (release,
# fuzz tree) they are archives.
# A test may call what its package's headers reach inline in a private dependency (linked into
# an archive's closure, but not into a shared library's users): the link looks through the
# libraries' own dependencies for such symbols.
if(VORN_SHARED_PACKAGES)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  add_link_options(LINKER:--copy-dt-needed-entries)
endif()

# With VORN_TEST_PCH (the test and clang trees) every test executable compiles against one
# precompiled header of GoogleTest, gmock, the Expected matchers and the standard headers most
# tests include (cmake/test_pch.h), built once by vorn_test_pch. Its compile carries none of the
# per-package definitions (VORN_SOURCE_DIR and the like), so it stays valid for every test. A
# configuration without it compiles each test file alone.
if(VORN_TESTS AND VORN_TEST_PCH)
  add_library(vorn_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(vorn_test_pch PRIVATE vorn_base GTest::gmock)
  target_include_directories(vorn_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(vorn_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_pch.h)
  # Some packages' dependencies compile their users with -pthread (RE2's pkg-config flags), which
  # defines _REENTRANT; a header precompiled without it would not serve those tests, so the
  # header and every test compile with it.
  target_compile_options(vorn_test_pch PRIVATE -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without the headers' times in it, a header precompiled from the same text is the same
    # file in every clone, so one that ccache hands back is valid wherever it is used.
    target_compile_options(vorn_test_pch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endif()
# With VORN_PACKAGE_PCH (the release tree) every package library compiles against one
# precompiled header of the standard headers, fmt and the error and context headers that nearly
# every source includes (cmake/package_pch.h), built once by vorn_package_pch: each source then
# loads them instead of parsing some 90,000 lines again, about a third of the CPU time of the
# build. Like the tests' header it compiles with -pthread, as every library then does, so that
# one header serves them all. The trees that check each source alone (test, clang) do without.
if(VORN_PACKAGE_PCH)
  add_library(vorn_package_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/package_pch.cpp)
  target_link_libraries(vorn_package_pch PRIVATE fmt::fmt)
  target_include_directories(vorn_package_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(vorn_package_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/package_pch.h)
  set(VORN_PACKAGE_PCH_OPTIONS -pthread)
  # GCC 12 loses the diagnostic pragmas of a precompiled header: libstdc++'s char_traits.h
  # turns three warnings off over its own copies, which then fire (falsely) on string copies
  # inlined into a source, as they never do when the header is parsed with it. The files using
  # the header turn them off instead; GCC 13 keeps the pragmas.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND VORN_PACKAGE_PCH_OPTIONS -Wno-stringop-overflow -Wno-stringop-overread
         -Wno-array-bounds)
  endif()
  target_compile_options(vorn_package_pch PRIVATE ${VORN_PACKAGE_PCH_OPTIONS})
endif()
# Every executable of the sanitized tree carries its default sanitizer options
# (cmake/sanitizer_defaults.cpp), compiled once; the options must be in the executable itself,
# where the sanitizer's runtime looks for them before any library.
if(VORN_SANITIZE)
  add_library(vorn_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
endif()
function(vorn_executable_defaults target)
  if(VORN_SANITIZE)
    target_link_libraries(${target} PRIVATE vorn_sanitizer_defaults)
  endif()
endfunction()

# What every test executable is built with: the shared precompiled header, if any, and the
# executables' sanitizer defaults.
function(vorn_test_executable target)
  if(VORN_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM vorn_test_pch)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
  vorn_executable_defaults(${target})
endfunction()

set(VORN_PACKAGE_MANIFEST ${PROJECT_BINARY_DIR}/vorn_packages.tsv)
file(WRITE ${VORN_PACKAGE_MANIFEST} "name\tdir\tdeps\tprivate_deps\ttest_deps\n")

function(vorn_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(_gtest_headers)
  file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # The test executable links the library, its test dependencies and the shared test helpers.
  set(_linked_test_deps ${P_TEST_DEPS} vorn_testing)
  list(JOIN P_DEPS "," _deps)
  list(JOIN P_PRIVATE_DEPS "," _private_deps)
  list(JOIN _linked_test_deps "," _test_deps)
  file(APPEND ${VORN_PACKAGE_MANIFEST}
       "${P_NAME}\t${_dir}\t${_deps}\t${_private_deps}\t${_test_deps}\n")
  if(VORN_SHARED_PACKAGES)
    # GoogleTest is an archive that every test executable links once: a shared package library
    # that uses it (a test-support library) takes its headers and definitions only and reaches
    # its functions in the executable, so that a process holds one GoogleTest.
    foreach(_list IN ITEMS DEPS PRIVATE_DEPS)
      set(_kept)
      foreach(_dep IN LISTS P_${_list})
        if(_dep MATCHES "^GTest::")
          list(APPEND _kept $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${_dep}>)
          list(APPEND _gtest_headers ${_dep})
        else()
          list(APPEND _kept ${_dep})
        endif()
      endforeach()
      set(P_${_list} ${_kept})
    endforeach()
  endif()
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
    if(VORN_SHARED_PACKAGES)
      add_library(${P_NAME} SHARED ${_lib_sources})
      # The same object files as a thin archive, from which vorn_static_check is linked the way
      # the release program is (see scripts/cmd/vorn/CMakeLists.txt).
      add_library(${P_NAME}_archive STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${P_NAME}>)
      set_property(GLOBAL APPEND PROPERTY VORN_PACKAGE_ARCHIVES ${P_NAME}_archive)
    else()
      add_library(${P_NAME} STATIC ${_lib_sources})
    endif()
    target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
    if(VORN_PACKAGE_PCH)
      target_precompile_headers(${P_NAME} REUSE_FROM vorn_package_pch)
      target_compile_options(${P_NAME} PRIVATE ${VORN_PACKAGE_PCH_OPTIONS})
    endif()
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  get_target_property(_type ${P_NAME} TYPE)
  set(_scope PUBLIC)
  if(_type STREQUAL INTERFACE_LIBRARY)
    set(_scope INTERFACE)
  endif()
  foreach(_dep IN LISTS _gtest_headers)
    target_include_directories(${P_NAME} SYSTEM ${_scope}
                               $<TARGET_PROPERTY:${_dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${P_NAME} ${_scope}
                               $<TARGET_PROPERTY:${_dep},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  if(VORN_TESTS AND _test_sources)
    add_executable(${P_NAME}_test ${_test_sources})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} vorn_testing
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${P_NAME}_test PRIVATE
                               VORN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                               VORN_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    vorn_test_executable(${P_NAME}_test)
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
  # The clang compiles print no deprecation warning of the standard library's own (the clang
  # of tools/build.sh, whichever compiler this tree uses).
  find_program(VORN_CLANGXX NAMES clang++-19 clang++)
  if(VORN_CLANGXX)
    add_test(NAME BuildFlags.StdlibDeprecations
             COMMAND bash ${PROJECT_SOURCE_DIR}/tools/stdlib_deprecations_test.sh ${VORN_CLANGXX}
                     ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_tempbuf.h)
  endif()
  # Every committed fuzz seed fits the input size tools/fuzz.sh gives its target.
  add_test(NAME Fuzz.SeedSizes COMMAND bash ${PROJECT_SOURCE_DIR}/tools/fuzz.sh --check-seeds)
endif()
