# Standalone asio (header-only) as the target okapa_asio. The mingw builds must not see the
# build machine's /usr/include as a whole (its C library headers would shadow mingw's), so
# they get a folder of their own holding only links to asio's headers.
find_path(OKAPA_ASIO_INCLUDE_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT OKAPA_ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "asio.hpp not found: run scripts/install-deps.sh (libasio-dev)")
endif()

add_library(okapa_asio INTERFACE)
# Without the last one, asio picks its handler allocation by whether the standard library's
# configuration was read before its own: files that include asio first would allocate with
# operator new what files that include it later free with free().
target_compile_definitions(okapa_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(WIN32)
  set(okapa_asio_links ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${okapa_asio_links})
  file(CREATE_LINK ${OKAPA_ASIO_INCLUDE_DIR}/asio ${okapa_asio_links}/asio SYMBOLIC)
  file(CREATE_LINK ${OKAPA_ASIO_INCLUDE_DIR}/asio.hpp ${okapa_asio_links}/asio.hpp SYMBOLIC)
  target_include_directories(okapa_asio SYSTEM INTERFACE ${okapa_asio_links})
  target_link_libraries(okapa_asio INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_include_directories(okapa_asio SYSTEM INTERFACE ${OKAPA_ASIO_INCLUDE_DIR})
  target_link_libraries(okapa_asio INTERFACE Threads::Threads)
endif()
