# Read by cpack once per generator. The .deb installs the server's folder
# under /opt; the archive unpacks to the folder itself, wherever it is put.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/opt")
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
