# Helpers shared by the folders of the tree.

# GoogleTest is compiled from Debian's source package in both builds, so the Windows
# build gets the same version as the Linux one.
set(OKAPA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")

# okapa_add_test(<target>): registers a test program with CTest; under a cross build it
# runs through the emulator (Wine) in the build's own prefix.
function(okapa_add_test target)
  okapa_add_command_test(${target} ${target} --gtest_brief=1)
endfunction()

# okapa_add_command_test(<name> <target> [args...]): the same for a program run with
# arguments of its own.
function(okapa_add_command_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(arch win64)
    else()
      set(arch win32)
    endif()
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "OKAPA_WINE_BUILD_DIR=${CMAKE_BINARY_DIR};OKAPA_WINE_ARCH=${arch}")
  endif()
endfunction()

# okapa_test_environment(): what every test registered so far in this folder runs with,
# whatever starts it (a test program, a script, Python). On Linux the library's default folders
# (its logs, the symbol table cache), which are in the user's home, are in the build tree
# instead; under ThreadSanitizer every program a test starts reads tests/tsan.supp, the
# suppressions for code outside the project. Called at the end of a folder's CMakeLists.txt.
function(okapa_test_environment)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(NOT tests)
    return()
  endif()
  set(environment "OKAPA_HOME=${CMAKE_BINARY_DIR}/okapa-home")
  if(OKAPA_SANITIZE STREQUAL "thread")
    list(APPEND environment
      "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT ${environment})
endfunction()
