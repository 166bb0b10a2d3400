#!/usr/bin/env bash
# Installs what is missing, builds everything, then shows records flowing
# through the router: zorlent-sim -> Router -> plenvar-tap (live per-object
# record rates for 15 s), and stops all three.
#
#   ./run.sh                 the demo with the simulator
#   ./run.sh --connect HOST  relay a real acquisition server instead (no simulator)
#   ./run.sh --keep          keep running until Ctrl-C
#   ./run.sh --python        the Python live plot through the router instead of
#                            plenvar-tap (a window, or without a display a picture
#                            in build/demo/live_plot.png)
#   ./run.sh --octave        the same with the Octave toolbox's live plot (without a
#                            display: build/demo/live_plot_octave.png)
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }

HOST=""
KEEP=0
PYTHON=0
OCTAVE=0
while [ $# -gt 0 ]; do
  case "$1" in
    --connect) HOST=${2:?--connect needs a host}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --python) PYTHON=1; shift ;;
    --octave) OCTAVE=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "Built into $BUILD_DIR."

SIM="$BUILD_DIR/simulator/zorlent-sim"
ROUTER="$BUILD_DIR/router/Router"
TAP="$BUILD_DIR/tools/plenvar-tap"
DEMO_DIR="$BUILD_DIR/demo"
mkdir -p "$DEMO_DIR"

pids=()
cleanup() {
  trap - EXIT INT TERM
  # Newest first: the tap, then the router, then the simulator.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for_line() {  # file text seconds
  local deadline=$((SECONDS + $3))
  until grep -q "$2" "$1" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      echo "run.sh: gave up waiting for \"$2\" in $1" >&2
      cat "$1" >&2 || true
      return 1
    fi
    sleep 0.2
  done
}

if [ -z "$HOST" ]; then
  HOST=127.0.0.1
  "$SIM" > "$DEMO_DIR/zorlent-sim.out" 2>&1 &
  pids+=($!)
  echo "zorlent-sim: streaming synthetic records on port 26100 (output in $DEMO_DIR/zorlent-sim.out)"
fi

start_router() {  # extra Router options...
  # Emptied here, before the router starts, so that a line left by an
  # earlier run is never taken for this one's.
  : > "$DEMO_DIR/router.out"
  rm -f "$DEMO_DIR/Router Plenvar Client Log File.txt"
  "$ROUTER" "$@" --connect "$HOST" --log-dir "$DEMO_DIR" > "$DEMO_DIR/router.out" 2>&1 &
  pids+=($!)
}

# With a display the router shows its window (connected at start, as if
# "Connect To Server" had been confirmed); otherwise, or when this build has
# no window, it runs headless.
router_window=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  start_router
  sleep 1
  if kill -0 "${pids[-1]}" 2>/dev/null; then
    router_window=1
  else
    unset 'pids[-1]'
    pids=("${pids[@]}")
  fi
fi
if [ "$router_window" -eq 0 ]; then
  start_router --headless
fi
echo "Router: relaying $HOST to port 26200 (logs in $DEMO_DIR)"
if [ "$router_window" -eq 1 ]; then
  wait_for_line "$DEMO_DIR/Router Plenvar Client Log File.txt" "Message Client successfully initialized" 20
else
  wait_for_line "$DEMO_DIR/router.out" "is up" 20
fi

TAP_ARGS=(--router --open-all --rate)
if [ "$KEEP" -eq 0 ]; then
  TAP_ARGS+=(--seconds 15)
fi
# The Python package's live plot (python/examples/live_plot.py), for Debian's
# own Python; without a display it saves one frame after 15 s.
start_live_plot() {
  local args=(--router)
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    args+=(--save "$DEMO_DIR/live_plot.png" --seconds 15)
  fi
  echo "live_plot.py: four channels and a tetrode, received through the router"
  PYTHONPATH="$BUILD_DIR/python" /usr/bin/python3 python/examples/live_plot.py "${args[@]}" 127.0.0.1 &
}
# The Octave toolbox's live plot (matlab/examples/live_plot.m); without a
# display it saves three seconds of traces.
start_octave_plot() {
  local call="live_plot('Seconds', Inf)"
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    call="live_plot('Save', '$DEMO_DIR/live_plot_octave.png')"
  fi
  echo "live_plot.m: four channels, received through the router"
  octave --no-gui --norc --quiet \
    --eval "addpath('$BUILD_DIR/matlab'); addpath('matlab/examples'); $call" &
}
if [ "$PYTHON" -eq 1 ]; then
  start_live_plot
elif [ "$OCTAVE" -eq 1 ]; then
  start_octave_plot
else
  echo "plenvar-tap: records per second by record type, received through the router"
  "$TAP" "${TAP_ARGS[@]}" 127.0.0.1 &
fi
pids+=($!)
tap_index=$((${#pids[@]} - 1))
wait "${pids[tap_index]}" || true
unset "pids[tap_index]"
pids=("${pids[@]}")
echo "Stopping the router and the simulator."
