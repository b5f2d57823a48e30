#!/usr/bin/env bash
# Takes the README's picture of the main window: starts a built program on a
# private X display and saves what its window shows.
#   scripts/screenshot.sh [--chord] [program [picture]]
# --chord holds C, E and G (Z C B on a US keyboard) on the keyboard, which
# has the focus at the start, while the picture is taken, then releases them:
# the README's picture shows the keys of sounding notes drawn pressed.
set -euo pipefail
cd "$(dirname "$0")/.."
chord=
if [ "${1:-}" = --chord ]; then
  chord="z c b"
  shift
fi
program=${1:-build/release/src/quorvel}
picture=${2:-docs/screenshot.png}
[ -x "$program" ] || { echo "no program at $program: build it first (scripts/build.sh build/release)" >&2; exit 1; }

shoot() {
  MIDI_OUTPUT=none "$program" >/dev/null 2>&1 &
  local pid=$!
  trap 'kill $pid 2>/dev/null' RETURN
  local window
  # --all: a window must match the pid, the name and be visible at once.
  window=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^PM Synth$' | head -n1)
  sleep 1
  if [ -n "$chord" ]; then
    # Held keys would repeat: a repeat is no new note, but keep it plain.
    xset r off
    xdotool windowfocus --sync "$window"
    # shellcheck disable=SC2086 # one word a key
    xdotool keydown --delay 50 $chord
    sleep 0.5
  fi
  import -window "$window" -frame "$picture" 2>/dev/null || import -window "$window" "$picture"
  if [ -n "$chord" ]; then
    # shellcheck disable=SC2086
    xdotool keyup --delay 50 $chord
  fi
}
export -f shoot
export program picture chord
scripts/test-env.sh bash -c shoot
echo "saved $picture"
