# Cross build for Windows (mingw-w64): the host's header-only and source
# packages stand in for Windows builds of them, without letting the host's
# system headers into the compiler's search path.

# Header-only packages (CLI11 for the command lines, nlohmann's JSON for
# recording manifests): their headers alone are copied into the build folder
# and described with a package file of our own.
set(PLENVAR_CROSS_DIR ${CMAKE_BINARY_DIR}/cross)
function(plenvar_cross_headers package target headers probe)
  if(NOT EXISTS ${headers}/${probe})
    message(FATAL_ERROR "${package} headers not found in ${headers} (scripts/install-deps.sh)")
  endif()
  file(COPY ${headers} DESTINATION ${PLENVAR_CROSS_DIR}/include)
  file(WRITE ${PLENVAR_CROSS_DIR}/${package}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PLENVAR_CROSS_DIR}/include)\n"
    "endif()\n")
  set(${package}_DIR ${PLENVAR_CROSS_DIR}/${package} CACHE PATH "${package} package for the cross build" FORCE)
endfunction()
plenvar_cross_headers(CLI11 CLI11::CLI11 /usr/include/CLI CLI.hpp)
plenvar_cross_headers(nlohmann_json nlohmann_json::nlohmann_json /usr/include/nlohmann json.hpp)

# GoogleTest from Debian's source package, compiled with the cross compiler;
# it names its targets as find_package(GTest) does (GTest::gtest, ...).
if(PLENVAR_TESTS)
  set(PLENVAR_GTEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${PLENVAR_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${PLENVAR_GTEST_SOURCE} (scripts/install-windows-deps.sh)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${PLENVAR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Programs and the DLL side by side, so that every program finds the DLL.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Tests run the programs under Wine with the build folder's own prefix
# (tests/wine-run.sh).
set(PLENVAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine-run.sh ${PLENVAR_WINEPREFIX})
