#!/usr/bin/env bash
# Windows and Linux programs on one loopback, records compared byte for byte:
#
#   interop.sh windows-client LINUX_BUILD WINDOWS_BUILD WINE_RUN...
#       the Linux simulator and Linux Router; the Windows library (record_dump
#       and plenvar-tap under Wine) receives through the Router
#   interop.sh windows-router LINUX_BUILD WINDOWS_BUILD WINE_RUN...
#       the Linux simulator and the Windows Router.exe (under Wine); the Linux
#       library (record_dump, plenvar-tap) receives through it
#
# In both, a Linux record_dump connected straight to the simulator at the same
# time is the reference: for each object, the records that came through the
# router must be an unbroken run of the reference's records, byte for byte.
# Router.exe is taken from the unpacked ZIP when there is one (WINDOWS_BUILD/
# package/), so the packaged program is the one tested. WINE_RUN is the
# command that runs a Windows program (tests/wine-run.sh PREFIX). Run inside
# one network namespace (tests/wine-session.sh).
set -euo pipefail
mode=$1
linux=$2
windows=$3
shift 3
wine_run=("$@")
sim=$linux/simulator/zorlent-sim
router_linux=$linux/router/Router
tap=$linux/tools/plenvar-tap
dump=$linux/tests/interop/record_dump
dump_exe=$windows/bin/record_dump.exe
tap_exe=$windows/bin/plenvar-tap.exe
router_exe=$(ls "$windows"/package/PlenvarClient2-*-win64/bin/Router.exe 2>/dev/null | head -n 1 || true)
router_exe=${router_exe:-$windows/bin/Router.exe}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

objects=(SE1 CSC1)
seconds=6

wait_for_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# compare OBJECT: the subject's records form one unbroken run inside the
# reference's (or the other way round, when the subject started first).
compare() {
  local tag=$1 ref=$work/ref.$1 sub=$work/sub.$1
  grep " $tag " "$work/reference.txt" > "$ref" || true
  grep " $tag " "$work/subject.txt" > "$sub" || true
  local start
  start=$(grep -n -x -F "$(head -n 1 "$sub")" "$ref" | head -n 1 | cut -d: -f1 || true)
  if [ -n "$start" ]; then
    tail -n "+$start" "$ref" > "$ref.run"; cp "$sub" "$sub.run"
  else
    start=$(grep -n -x -F "$(head -n 1 "$ref")" "$sub" | head -n 1 | cut -d: -f1 || true)
    [ -n "$start" ] || { echo "$tag: no record in common" >&2; return 1; }
    tail -n "+$start" "$sub" > "$sub.run"; cp "$ref" "$ref.run"
  fi
  local a b n
  a=$(wc -l < "$ref.run"); b=$(wc -l < "$sub.run")
  n=$(( a < b ? a : b ))
  if [ "$n" -lt 10 ]; then
    echo "$tag: only $n records in common" >&2
    return 1
  fi
  if ! cmp -s <(head -n "$n" "$ref.run") <(head -n "$n" "$sub.run"); then
    echo "$tag: the records differ or have a gap within the $n in common" >&2
    return 1
  fi
  echo "$tag: $n records byte-identical and in order ($(wc -l < "$sub") received through the router)"
}

"$sim" --duration 60 2>"$work/sim.log" &
pids+=($!)
wait_for_port 26100

case "$mode" in
  windows-client)
    "$router_linux" --headless --connect 127.0.0.1 --log-dir "$work/router" >"$work/router.out" 2>&1 &
    pids+=($!)
    wait_for_port 26200
    sleep 1
    "$dump" 127.0.0.1 direct $((seconds + 4)) "${objects[@]}" >"$work/reference.txt" &
    reference=$!
    # The Windows C runtime ends text lines with CR LF.
    "${wine_run[@]}" "$dump_exe" 127.0.0.1 router "$seconds" "${objects[@]}" | tr -d '\r' >"$work/subject.txt"
    # plenvar-tap.exe, as a user would run it, through the Linux Router.
    "${wine_run[@]}" "$tap_exe" 127.0.0.1 --router --open CSC1 --count 20 | tr -d '\r' >"$work/tap.txt"
    [ "$(grep -c '^CscAcqEnt CSC1 ' "$work/tap.txt")" -eq 20 ] || { echo "plenvar-tap.exe got no records" >&2; exit 1; }
    echo "plenvar-tap.exe: 20 CSC1 records through the Linux Router"
    ;;
  windows-router)
    "${wine_run[@]}" "$router_exe" --headless --connect 127.0.0.1 --log-dir "$work/router" \
      >"$work/router.out" 2>&1 &
    router=$!
    pids+=($router)
    wait_for_port 26200
    sleep 1
    "$dump" 127.0.0.1 direct $((seconds + 2)) "${objects[@]}" >"$work/reference.txt" &
    reference=$!
    "$dump" 127.0.0.1 router "$seconds" "${objects[@]}" >"$work/subject.txt"
    # plenvar-tap, as a user would run it, through the Windows Router.
    "$tap" 127.0.0.1 --router --open CSC1 --count 20 >"$work/tap.txt"
    [ "$(grep -c '^CscAcqEnt CSC1 ' "$work/tap.txt")" -eq 20 ] || { echo "plenvar-tap got no records" >&2; exit 1; }
    echo "plenvar-tap: 20 CSC1 records through Router.exe"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
wait "$reference"
for tag in "${objects[@]}"; do
  compare "$tag"
done
if [ "$mode" = windows-router ]; then
  # Ctrl+C reaches the Windows program as a console event: it stops in order.
  kill -INT "$router"
  wait "$router" || { echo "Router.exe did not stop cleanly" >&2; exit 1; }
  grep -q "Router: stopped" "$work/router.out" || { cat "$work/router.out" >&2; exit 1; }
  echo "Router.exe stopped in order on Ctrl+C"
fi
