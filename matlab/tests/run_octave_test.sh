#!/bin/sh
# Runs one Octave test of matlab/tests:
#
#   run_octave_test.sh OCTAVE_CLI TEST_NAME
#
# in a scratch folder, with the toolbox of the build (PLENVAR_MATLAB_DIR) and
# the tests on Octave's path. Programs the test starts are listed in
# $PLENVAR_TEST_DIR/pids; whatever of them still runs afterwards is killed,
# also when the test itself fails or is killed. Exit status: the test's.
set -u
octave=$1
name=$2
tests=$(cd "$(dirname "$0")" && pwd)
PLENVAR_TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/plenvar-octave-XXXXXX")
PLENVAR_OCTAVE=$octave
export PLENVAR_TEST_DIR PLENVAR_OCTAVE

cleanup() {
  if [ -f "$PLENVAR_TEST_DIR/pids" ]; then
    while read -r pid; do kill -9 "$pid" 2>/dev/null; done < "$PLENVAR_TEST_DIR/pids"
  fi
  rm -rf "$PLENVAR_TEST_DIR"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

cd "$PLENVAR_TEST_DIR" || exit 1
"$octave" --no-gui --norc --no-history --no-window-system --quiet \
  --eval "addpath('$PLENVAR_MATLAB_DIR'); addpath('$tests'); plenvar_run_test('$name');"
