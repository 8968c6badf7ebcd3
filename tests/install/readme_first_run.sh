#!/usr/bin/env bash
# The README's first block, run as its reader runs it: in a fresh copy of the sources, in a
# clean shell (the system's PATH only, a HOME of its own), first as a new user (nobody, when
# this runs as root) and then as root, on a private Xvfb. Each run must reach the plug-in and
# end well: no "command not found", the demo piece played to its end in the live view.
#   readme_first_run.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/vishost-readme-XXXXXX")
chmod 755 "$work" # the other user reads the copy in it
xvfb=""
cleanup() {
    if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "readme_first_run: $*" >&2
    exit 1
}

block=$(awk '/^```sh$/ { inside = 1; next } /^```$/ { if (inside) exit } inside' \
    "$source_dir/README.md")
[[ -n $block ]] || fail "the README has no sh block"
echo "--- the README's first block:"
echo "$block"

# The sources as a checkout has them: no build folders, no outputs.
mkdir -p "$work/src"
(cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name '.git' ! -name 'build*' ! -name out \
    -exec cp -a -t "$work/src" {} +)

# Xvfb on a display number of its own choosing, reachable by every user.
exec 3>"$work/display"
Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 800x600x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 300); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
display=$(tr -d '\n' <"$work/display")
[[ -n $display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

# Runs the block in the copy as `user` ("" for the current one) with HOME `home`; its log.
run_block() {
    local user=$1 home=$2 log=$3
    local as=()
    if [[ -n $user ]]; then as=(setpriv --reuid="$user" --regid=nogroup --clear-groups); fi
    mkdir -p "$home"
    if [[ -n $user ]]; then chown "$user:" "$home"; fi
    (cd "$work/src" && env -i HOME="$home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DISPLAY=":$display" CMAKE_BUILD_PARALLEL_LEVEL=4 \
        "${as[@]}" timeout 1200 bash -e -c "$block") >"$log" 2>&1
}

check_run() {
    local who=$1 code=$2 log=$3
    if [[ $code -ne 0 ]] || grep -q "command not found\|^bash: .*No such file" "$log"; then
        tail -n 30 "$log" >&2
        fail "as $who the block ended with $code"
    fi
    echo "--- as $who: done"
}

if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody: "$work/src"
    code=0
    run_block nobody "$work/home-nobody" "$work/nobody.log" || code=$?
    check_run "a new user (nobody)" "$code" "$work/nobody.log"
    # The plug-in ran to its quit: its settings are beside it, in a folder the user owns.
    [[ -f $work/src/build/plugins/plugin.ini ]] || fail "as nobody the plug-in saved no settings"
fi
code=0
run_block "" "$work/home-$(id -un)" "$work/self.log" || code=$?
check_run "$(id -un)" "$code" "$work/self.log"
if [[ $(id -u) -eq 0 ]]; then
    # Root ran the plug-in in nobody's folder: its settings are root's, kept in root's own.
    [[ -f $work/home-root/.config/vishost/vis_orlavo/plugin.ini ]] ||
        fail "as root the plug-in's settings are not in its configuration folder"
fi
