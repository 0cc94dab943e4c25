# Run by cpack after it has installed the files to be packed: the Debian package alone adds
# the loader's entry for the library's own folder (an install under a prefix has none, and
# its programs find the library through their RUNPATH). The package runs ldconfig itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(COPY "${CPACK_OKAPA_LD_CONF}"
       DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/ld.so.conf.d")
endif()
