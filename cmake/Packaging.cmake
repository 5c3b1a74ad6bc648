# `cmake --install` puts quorvane-mcp in a folder of its own under the prefix.
# That folder is the server's home: config.json, Visuals.zip and the DMX show
# files live beside the executable, so nothing a user keeps is in the build
# tree. Only the executable is installed: a reinstall never replaces a user's
# config.json or show files.
set(QV_INSTALL_FOLDER "quorvane-mcp" CACHE STRING "Folder under the install prefix that holds quorvane-mcp")

# A Qt outside the system's library folders (Homebrew, Qt's installer) is
# found again from the installed binary.
set_target_properties(quorvane-mcp PROPERTIES INSTALL_RPATH_USE_LINK_PATH TRUE)
install(TARGETS quorvane-mcp RUNTIME DESTINATION "${QV_INSTALL_FOLDER}")

set(CPACK_PACKAGE_NAME "quorvane-mcp")
set(CPACK_PACKAGE_VENDOR "Bellanox")
set(CPACK_PACKAGE_CONTACT "Quorvane MCP Server team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server for the Quorvane DJ-visuals application")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_GENERATOR "TGZ")
# The archive unpacks to the folder itself: quorvane-mcp/quorvane-mcp.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6core6 (>= 6.4), libqt6network6 (>= 6.4), zlib1g")
    find_program(QV_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(QV_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()

include(CPack)
