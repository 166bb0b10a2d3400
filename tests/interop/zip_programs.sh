#!/usr/bin/env bash
# The ZIP that cpack made in WINDOWS_BUILD/package/ holds what a Windows user
# needs, and its programs start from the unpacked folder alone:
#   zip_programs.sh WINDOWS_BUILD WINE_RUN...
set -euo pipefail
build=$1
shift
zip=$(ls "$build"/package/PlenvarClient2-*-win64.zip 2>/dev/null | head -n 1 || true)
[ -n "$zip" ] || { echo "no ZIP in $build/package (run cpack there first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top=$work/$(basename "$zip" .zip)
for f in bin/PlenvarClient2.dll bin/Router.exe bin/zorlent-sim.exe bin/plenvar-tap.exe bin/plenvar-record.exe \
         lib/libPlenvarClient2.dll.a lib/PlenvarClient2.def lib/cmake/PlenvarClient2/PlenvarClient2Config.cmake \
         include/Plenvar/PlenvarClient.h include/Plenvar/plenvar_c.h; do
  [ -f "$top/$f" ] || { echo "missing from the ZIP: $f" >&2; exit 1; }
done
# Only system DLLs besides our own may be imported.
for exe in "$top"/bin/*.exe "$top"/bin/*.dll; do
  extra=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' |
          grep -viE '^(kernel32|msvcrt|ws2_32|user32|advapi32|psapi|PlenvarClient2)\.dll$' || true)
  [ -z "$extra" ] || { echo "$(basename "$exe") needs $extra" >&2; exit 1; }
done
for exe in Router zorlent-sim plenvar-tap plenvar-record; do
  "$@" "$top/bin/$exe.exe" --help > "$work/help.txt"
  grep -q "Usage" "$work/help.txt" || { echo "$exe.exe --help printed no usage" >&2; exit 1; }
  echo "$exe.exe starts from the unpacked ZIP"
done
