#!/bin/sh
# Runs pull_rate.m under Octave against zorlent-sim started here:
#
#   tests/netns-run.sh matlab/bench/pull_rate.sh [RATE_SCALE [SECONDS [REPEATS]]]
#
# (in a private network namespace, since the client reaches the server only
# on port 26100). Defaults: --rate-scale 50, 10 s, 20 repeats. BUILD_DIR
# names the build folder (build). The simulator's own lines follow a failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
scale=${1:-50}
log=$(mktemp)
"$build/simulator/zorlent-sim" --rate-scale "$scale" 2> "$log" &
sim=$!
finish() {
  status=$?
  kill $sim 2>/dev/null || true
  [ $status -eq 0 ] || cat "$log" >&2
  rm -f "$log"
}
trap finish EXIT
tries=0
until grep -q serving "$log"; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { echo "zorlent-sim did not start" >&2; exit 1; }
  sleep 0.1
done
echo "zorlent-sim --rate-scale $scale: 16 channels of $(awk "BEGIN { print 62.5 * $scale }") records/s each"
octave-cli --no-gui --norc --quiet \
  --eval "addpath('$build/matlab'); addpath('$here'); pull_rate('127.0.0.1', ${2:-10}, ${3:-20});"
