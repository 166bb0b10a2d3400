#!/usr/bin/env bash
# Cross-builds the Windows release and makes the ZIP a Windows user unpacks:
#   ./scripts/package-windows.sh        -> build-win/package/PlenvarClient2-<version>-win64.zip
# BUILD_DIR overrides the build folder (default build-win), JOBS the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-windows-deps.sh
BUILD_DIR=${BUILD_DIR:-build-win}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENVAR_GUI=OFF -DPLENVAR_BENCH=OFF -DPLENVAR_PYTHON=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target PlenvarClient2 Router zorlent-sim plenvar-tap plenvar-record
(cd "$BUILD_DIR" && cpack -G ZIP)
ls "$BUILD_DIR"/package/PlenvarClient2-*-win64.zip
