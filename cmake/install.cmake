# Installation of the Linux build: the library, its public headers, the okapa command, the
# okapa-sim server, the sample certificate plug-ins in CADLL beside the library (where it looks
# for them), the docs, a CMake package (find_package(Okapa CONFIG), target
# Okapa::apiOkapaAPd) and a pkg-config file. cpack makes a Debian package of the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(okapa_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Okapa)

target_include_directories(apiOkapaAPd INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS apiOkapaAPd EXPORT OkapaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zamotrade
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The test double that answers every refusal is not a sample: it stays in the build tree.
install(TARGETS okapa_ca_scripted okapa_ca_signer
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/CADLL)

set_target_properties(okapa PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS okapa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulator server links the engine in: it needs no library of ours beside it.
install(TARGETS okapa-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/apps/okapa-sim/okapa-sim.service.in
  ${CMAKE_CURRENT_BINARY_DIR}/okapa-sim.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/okapa-sim.service DESTINATION lib/systemd/system)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/sim)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

install(EXPORT OkapaTargets NAMESPACE Okapa:: DESTINATION ${okapa_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OkapaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OkapaConfig.cmake INSTALL_DESTINATION ${okapa_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OkapaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OkapaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OkapaConfigVersion.cmake
  DESTINATION ${okapa_cmake_dir})

# The pkg-config file finds its prefix from its own place, so the same file serves an
# install under any prefix and the Debian package.
file(RELATIVE_PATH OKAPA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/okapa.pc.in ${CMAKE_CURRENT_BINARY_DIR}/okapa.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/okapa.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME okapa)
set(CPACK_PACKAGE_VENDOR "Okapa")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Okapa trading API: orders, queries and pushed notices for Taiwan and Hong Kong markets")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Okapa trading API maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
