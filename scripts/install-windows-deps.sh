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

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Run this script as root (or install them with: sudo apt-get install ${missing[*]})." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
