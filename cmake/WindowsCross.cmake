# Cross build for Windows (mingw-w64): the host's header-only and source
# packages stand in for Windows builds of them, without letting the host's
# system headers into the compiler's search path.

# CLI11 is header-only: copy its headers alone into the build folder and
# describe them with a package file of our own.
set(PLENVAR_CLI11_HEADERS /usr/include/CLI)
if(NOT EXISTS ${PLENVAR_CLI11_HEADERS}/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers not found in ${PLENVAR_CLI11_HEADERS} (scripts/install-windows-deps.sh)")
endif()
set(PLENVAR_CROSS_DIR ${CMAKE_BINARY_DIR}/cross)
file(COPY ${PLENVAR_CLI11_HEADERS} DESTINATION ${PLENVAR_CROSS_DIR}/include)
file(WRITE ${PLENVAR_CROSS_DIR}/CLI11/CLI11Config.cmake
  "if(NOT TARGET CLI11::CLI11)\n"
  "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
  "  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PLENVAR_CROSS_DIR}/include)\n"
  "endif()\n")
set(CLI11_DIR ${PLENVAR_CROSS_DIR}/CLI11 CACHE PATH "CLI11 package for the cross build" FORCE)

# nlohmann's JSON library (recording manifests) is header-only too.
set(PLENVAR_JSON_HEADERS /usr/include/nlohmann)
if(NOT EXISTS ${PLENVAR_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann JSON headers not found in ${PLENVAR_JSON_HEADERS} (scripts/install-deps.sh)")
endif()
file(COPY ${PLENVAR_JSON_HEADERS} DESTINATION ${PLENVAR_CROSS_DIR}/include)
file(WRITE ${PLENVAR_CROSS_DIR}/nlohmann_json/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PLENVAR_CROSS_DIR}/include)\n"
  "endif()\n")
set(nlohmann_json_DIR ${PLENVAR_CROSS_DIR}/nlohmann_json CACHE PATH "nlohmann_json package for the cross build" FORCE)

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
