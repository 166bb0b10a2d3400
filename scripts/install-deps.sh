#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev
  libcli11-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libgl1-mesa-dri libglx-mesa0
  xvfb fonts-dejavu-core
  iproute2 util-linux
  clang libclang-rt-14-dev
  nlohmann-json3-dev fonts-dejavu-extra
  python3-dev pybind11-dev python3-numpy python3-pytest python3-matplotlib python3-tk python3-pip python3-setuptools python3-venv
  octave liboctave-dev gnuplot-nox fonts-freefont-otf
  python3-neo
)

exec "$(dirname "$0")/apt-install.sh" "${PACKAGES[@]}"
