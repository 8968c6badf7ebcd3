#!/bin/sh
# cross_build.sh SOURCE_DIR: configures (when needed) and builds the 32-bit Windows build of the
# mingw32 preset: both DLLs, the probe and the layer's Windows-names suites.
# Exits 77 (skipped) when the cross compiler is not installed.
set -eu
source_dir=$1
build_dir=$source_dir/build-mingw32
if ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
    echo "cross_build: no i686-w64-mingw32-g++-posix (scripts/setup installs it); skipped" >&2
    exit 77
fi
cd "$source_dir"
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake --preset mingw32
fi
cmake --build "$build_dir" -j "$(nproc)"
