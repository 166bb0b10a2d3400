#!/bin/sh
# Runs a command (ctest, an interop script) with one Wine session around it:
#   wine-session.sh PREFIX COMMAND [ARGS...]
# in a private network namespace when the machine allows it (loopback up),
# with the Wine prefix made once and one wineserver kept for the whole run,
# so each program starts in well under a second. Wine makes every socket
# inside its server, so the server must live in the same namespace as the
# programs: one namespace for the whole run, and its suites one at a time.
set -e
if [ -z "${PLENVAR_IN_NETNS:-}" ] && [ -z "${PLENVAR_NO_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  PLENVAR_IN_NETNS=1 exec unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$0" "$@"
fi
prefix=$1
shift
WINESERVER=${PLENVAR_WINESERVER:-/usr/lib/wine/wineserver64}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
if [ ! -f "$prefix/system.reg" ]; then
  echo "Creating the Wine prefix $prefix (once)"
  "${PLENVAR_WINE:-/usr/lib/wine/wine64}" wineboot -i >/dev/null 2>&1 || true
fi
# A server left from an earlier run (or from making the prefix) goes first.
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
"$WINESERVER" -p
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT INT TERM
# Wine's own background processes start with the first program and live as
# long as the server: start them here, away from the output of ctest, which
# would otherwise wait for them to close it.
"${PLENVAR_WINE:-/usr/lib/wine/wine64}" wineboot </dev/null >/dev/null 2>&1 || true
"$@"
