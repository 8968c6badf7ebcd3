#!/bin/sh
# wine_session.sh PREFIX COMMAND...: runs COMMAND with Wine set up for our tests: the private
# prefix, no debug output, a 24-bit virtual screen, and the Wine server gone before the screen.
# Exits 77 (skipped) when Wine or Xvfb is not installed.
set -u
prefix=$1
shift
for tool in wine wineserver xvfb-run; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "wine_session: $tool is not installed (scripts/setup installs it); skipped" >&2
        exit 77
    fi
done
if [ ! -f "$prefix/system.reg" ]; then
    echo "wine_session: no Wine prefix at $prefix (the wine.prefix test makes it)" >&2
    exit 1
fi
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2016
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    sh -c '"$@"; status=$?; wineserver -w; exit $status' wine_session "$@"
