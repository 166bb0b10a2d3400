#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build and its tests need:
# the mingw-w64 x86_64 compilers (POSIX threads variant, for std::thread),
# Wine to run the programs, and the sources of GoogleTest and the CLI11
# headers, which the cross build compiles or includes itself. Safe to run
# again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  cmake
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine64
  googletest libcli11-dev
  iproute2 util-linux
)

exec "$(dirname "$0")/apt-install.sh" "${PACKAGES[@]}"
