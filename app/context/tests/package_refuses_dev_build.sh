#!/usr/bin/env bash
# scripts/package makes no release of a development build, and does make one of the same build otherwise.
set -euo pipefail
package="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/bin"
printf '#!/bin/sh\n' > "$scratch/build/bin/varlo-desktop"
printf '#!/bin/sh\n' > "$scratch/build/bin/varlo"
for dev in ON on 1 OFF; do
  printf 'CMAKE_PROJECT_VERSION:STATIC=0.1.0\nVARLO_DEV_BUILD:BOOL=%s\n' "$dev" > "$scratch/build/CMakeCache.txt"
  if out="$("$package" "$scratch/build" "$scratch/out-$dev" 2>&1)"; then
    [[ "$dev" == OFF ]] || { echo "a development build (VARLO_DEV_BUILD=$dev) was packaged: $out"; exit 1; }
  else
    [[ "$dev" != OFF ]] || { echo "a release build was refused: $out"; exit 1; }
    [[ "$out" == *"is a development build"* ]] || { echo "refused for another reason: $out"; exit 1; }
    [[ ! -e "$scratch/out-$dev" ]] || [[ -z "$(ls -A "$scratch/out-$dev")" ]] || { echo "it left a package behind"; exit 1; }
  fi
done
