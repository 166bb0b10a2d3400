# The Windows ZIP: PlenvarClient2-<version>-win64.zip with bin/ (the DLL and
# the programs), include/Plenvar/ and lib/ (the import library and the
# CMake package). Made by scripts/package-windows.sh, or by `cpack` in a
# configured Windows build folder.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME PlenvarClient2)
set(CPACK_PACKAGE_VENDOR "Plenvar")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME PlenvarClient2-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plenvar client library, router and tools for Windows")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Debugging information stays in the build folder.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
