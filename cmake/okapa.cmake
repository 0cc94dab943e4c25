# Helpers shared by the folders of the tree.

# GoogleTest is compiled from Debian's source package in both builds, so the Windows
# build gets the same version as the Linux one.
set(OKAPA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")

# okapa_add_test(<target>): registers a test program with CTest; under a cross build it
# runs through the emulator (Wine) in the build's own prefix.
function(okapa_add_test target)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(arch win64)
    else()
      set(arch win32)
    endif()
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "OKAPA_WINE_BUILD_DIR=${CMAKE_BINARY_DIR};OKAPA_WINE_ARCH=${arch}")
  endif()
endfunction()
