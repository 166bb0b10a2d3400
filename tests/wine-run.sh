#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...].
# PREFIX is the build folder's own Wine prefix, made on first use; no display
# is used and Wine's own messages stay out of the output. The caller chooses
# the network namespace (./test.sh --windows runs every suite in one).
set -e
prefix=$1
shift
WINE=${PLENVAR_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko install prompt, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1 || true
fi
exec "$WINE" "$@"
