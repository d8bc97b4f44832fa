# The release archive Brisal-<version>-win64.zip: Brisal.exe, the README, and the executable's
# SHA-256 checksum as sha256sum writes it. `cpack --preset windows` makes it from a built tree;
# scripts/release.sh builds, packs and checks it in one go.
install(TARGETS Brisal RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
# The checksum is taken of the file as it went into the archive.
install(CODE [[
    set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(SHA256 "${folder}/Brisal.exe" hash)
    file(WRITE "${folder}/Brisal.exe.sha256" "${hash}  Brisal.exe\n")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Brisal)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_FILE_NAME "Brisal-${CPACK_PACKAGE_VERSION}-win64")
# The files at the top of the archive: the user unzips them into a folder of their choice.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
