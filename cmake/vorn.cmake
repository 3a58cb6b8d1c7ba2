# vorn_package(NAME <target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE file.cpp ...])
#
# One package is one directory and one library: every .cpp in the directory that is not a
# *_test.cpp or *_benchmark.cpp belongs to the library; the *_test.cpp files build one test
# executable per package, registered with ctest. Files are globbed so a new file needs no edit
# here; CONFIGURE_DEPENDS makes the build notice added files.
function(vorn_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
