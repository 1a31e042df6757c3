# GoogleTest: natively Debian's prebuilt libraries (libgtest-dev), built by the same GCC and
# libstdc++ as every native preset, the sanitizer ones included (GoogleTest's own code needs no
# instrumentation to check ours); for a MinGW-w64 toolchain, Debian's source package compiled once
# in the build tree of that toolchain.
if(WIN32)
  set(BOARDLINK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${BOARDLINK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Without optimisation, as the test programs are: gtest-all.cc takes a quarter of the time.
  target_compile_options(gtest PRIVATE -O0)
  target_compile_options(gtest_main PRIVATE -O0)
else()
  find_package(GTest CONFIG)
  if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
    message(FATAL_ERROR "GoogleTest's libraries are missing: run scripts/deps.sh (Debian package libgtest-dev)")
  endif()
endif()
include(GoogleTest)

# Adds a GoogleTest executable and registers it with CTest. Natively each case is its own CTest
# test. Windows executables run under wine64 through the toolchain's emulator, where every
# process start costs about a second, so there the whole executable is one CTest test.
function(boardlink_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  boardlink_relaxed(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS};wine")
  else()
    # The test list is asked for once the program is built, on a machine that may be busy with
    # the rest of the build (and a sanitizer's start-up): two minutes, not GoogleTest's 5 s.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
