# The Debian package brisal_<version>_amd64.deb: /usr/bin/brisal, its desktop entry, its systemd
# user unit, and its icon in the hicolor theme. Its dependencies are those dpkg-shlibdeps finds in the binary, and Qt's
# platform plugins, which the binary loads at run time. `cpack --preset linux` makes it from a built
# tree; scripts/package-deb.sh builds and packs it in one go.
install(TARGETS brisal RUNTIME DESTINATION bin COMPONENT program)
install(FILES src/app/brisal.desktop DESTINATION share/applications COMPONENT program)
# Where the user's service manager looks for the units of packages (/usr/lib/systemd/user).
install(FILES src/app/brisal.service DESTINATION lib/systemd/user COMPONENT program)
foreach(size 16 24 32 48 64 128 256)
    install(FILES src/app/icons/brisal-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME brisal.png
            COMPONENT program)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_PACKAGE_NAME brisal)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_VENDOR Ostrand)
set(CPACK_PACKAGE_CONTACT "Ostrand <brisal@ostrand.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watchdog that keeps one program alive")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Brisal watches one program's windows and, when one stops answering for fifteen probes in a row, "
    "terminates the program and starts it again through a restart script. It logs every step, in its "
    "window, in a log file and in the system journal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins: X11 and, so that the window is a native client of a Wayland desktop, Wayland.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
# A restart file that is not a program opens through xdg-open; the window needs a font to show.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
include(CPack)
