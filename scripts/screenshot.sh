#!/usr/bin/env bash
# Takes the README's picture of the main window: starts a built program on a
# private X display and saves what its window shows.
#   scripts/screenshot.sh [program [picture]]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/src/quorvel}
picture=${2:-docs/screenshot.png}
[ -x "$program" ] || { echo "no program at $program: build it first (scripts/build.sh build/release)" >&2; exit 1; }

shoot() {
  MIDI_OUTPUT=none "$program" >/dev/null 2>&1 &
  local pid=$!
  trap 'kill $pid 2>/dev/null' RETURN
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name '^PM Synth$' | head -n1)
  sleep 1
  import -window "$window" -frame "$picture" 2>/dev/null || import -window "$window" "$picture"
}
export -f shoot
export program picture
scripts/test-env.sh bash -c shoot
echo "saved $picture"
