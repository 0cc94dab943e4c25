# Installation of the Linux build: the library, its public headers, the okapa command, the
# okapa-sim server, the sample certificate plug-ins in CADLL beside the library (where it looks
# for them), the Python package okapa, the docs, a CMake package (find_package(Okapa CONFIG),
# target Okapa::apiOkapaAPd) and a pkg-config file. cpack makes a Debian package of the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(okapa_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Okapa)
# The library and its plug-in folder CADLL in a folder of their own: a system's lib folder
# never gets a CADLL of ours.
set(okapa_lib_dir ${CMAKE_INSTALL_LIBDIR}/okapa)
# Where Debian's Python looks for packages under /usr; under any other prefix, PYTHONPATH.
set(okapa_python_dir ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages)

# cpack and `cmake --install` take what is built; scripts/package.sh builds only these first,
# not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(okapa_installed_targets apiOkapaAPd okapa_ca_scripted okapa_ca_signer okapa okapa-sim)
if(TARGET okapa_python)
  list(APPEND okapa_installed_targets okapa_python)
endif()
add_custom_target(okapa_install_parts DEPENDS ${okapa_installed_targets})
install(CODE "
  if(NOT EXISTS \"$<TARGET_FILE:okapa>\" OR NOT EXISTS \"$<TARGET_FILE:apiOkapaAPd>\")
    message(FATAL_ERROR \"build first: cmake --build ${CMAKE_BINARY_DIR} --target okapa_install_parts\")
  endif()")

target_include_directories(apiOkapaAPd INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS apiOkapaAPd EXPORT OkapaTargets
  LIBRARY DESTINATION ${okapa_lib_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zamotrade
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The test double that answers every refusal is not a sample: it stays in the build tree.
install(TARGETS okapa_ca_scripted okapa_ca_signer
  LIBRARY DESTINATION ${okapa_lib_dir}/CADLL)

# Programs and the Python module find the library from their own place, under any prefix.
function(okapa_runpath_to_library target folder)
  file(RELATIVE_PATH to_library /${folder} /${okapa_lib_dir})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_library}")
endfunction()
okapa_runpath_to_library(okapa ${CMAKE_INSTALL_BINDIR})
install(TARGETS okapa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulator server links the engine in: it needs no library of ours beside it.
install(TARGETS okapa-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit names the program where it is installed: the prefix is known only when installing
# (cpack installs under /usr, whatever the build was configured with).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/apps/okapa-sim/okapa-sim.service.in\" unit)
  string(REPLACE \"@CMAKE_INSTALL_FULL_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         unit \"\${unit}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/installed/okapa-sim.service\" \"\${unit}\")")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/okapa-sim.service
  DESTINATION lib/systemd/system)

if(TARGET okapa_python)
  okapa_runpath_to_library(okapa_python ${okapa_python_dir}/okapa)
  install(TARGETS okapa_python LIBRARY DESTINATION ${okapa_python_dir}/okapa)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/okapa/ DESTINATION ${okapa_python_dir}/okapa
    FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed"
    PATTERN "__pycache__" EXCLUDE)
endif()

# The manual, whose index docs/README.md is the folder's README; the building of the source
# tree (the project's own README) is left out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/sim)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
# Installed programs of the package itself link the library by its SONAME, which the package
# provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/${okapa_lib_dir})
if(TARGET okapa_python)
  # The native module is built for one minor version of Python.
  find_package(Python3 COMPONENTS Interpreter)
  math(EXPR okapa_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${okapa_python_next})")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package/okapa.conf
  "${CPACK_PACKAGING_INSTALL_PREFIX}/${okapa_lib_dir}\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package/conffiles "/etc/ld.so.conf.d/okapa.conf\n")
set(CPACK_OKAPA_LD_CONF ${CMAKE_CURRENT_BINARY_DIR}/package/okapa.conf)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/add-ld-conf.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/package/conffiles)
include(CPack)
