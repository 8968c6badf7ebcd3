#!/bin/sh
# wine_prefix.sh PREFIX: makes the private Wine prefix the tests run in, once, and says how long
# that took. Windows are unmanaged: with no window manager on the virtual screen, Wine would
# otherwise wait two seconds for each window it hides or destroys.
set -eu
prefix=$1
for tool in wine wineboot wineserver xvfb-run; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "wine_prefix: $tool is not installed (scripts/setup installs it); skipped" >&2
        exit 77
    fi
done
if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.vis-ready" ]; then
    echo "wine_prefix: $prefix is ready"
    exit 0
fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s)
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" sh -c '
    wineboot --init &&
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null &&
    wineserver -w'
touch "$prefix/.vis-ready"
echo "wine_prefix: made $prefix in $(( $(date +%s) - start )) s"
