#!/usr/bin/env bash
# Runs a command with what the tests need: an X display of its own (Xvfb;
# the tests type keys and switch keyboard layouts, which must never reach a
# desktop's real display) and a JACK server of its own with the dummy driver
# (under a server name of this run, so two runs at once, or a musician's own
# JACK server, never meet). Ends what it started. When either does not come
# up it says so and fails: a test run without them would only skip.
#   scripts/test-env.sh ctest --test-dir build --output-on-failure
set -uo pipefail

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$logdir"
}
logdir=$(mktemp -d /tmp/quorvel-test-env.XXXXXX)
trap cleanup EXIT

fail() {
  echo "test-env: $*" >&2
  exit 1
}

# Xvfb picks a free display itself (-displayfd), so two runs at once never
# fight over one. -noreset: otherwise the server resets its keymap when the
# last client leaves.
command -v Xvfb >/dev/null 2>&1 || fail "Xvfb is not installed (scripts/install-deps.sh --test)"
displayfile="$logdir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$displayfile" >"$logdir/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 1 200); do
  [ -s "$displayfile" ] && break
  sleep 0.05
done
display=$(head -n1 "$displayfile" 2>/dev/null)
[ -n "$display" ] || fail "Xvfb did not come up: $(tail -n3 "$logdir/xvfb.log")"
export DISPLAY=":$display"
up=
for _ in $(seq 1 100); do
  if xset q >/dev/null 2>&1; then up=1; break; fi
  sleep 0.05
done
[ -n "$up" ] || fail "X display $DISPLAY does not answer: $(tail -n3 "$logdir/xvfb.log")"

# A state folder of this run's own: what a program the tests end by a
# signal or a kill keeps for recovery is never offered at a musician's next
# start, nor to another run.
export XDG_STATE_HOME="$logdir/state"
# No settings file of the machine's or of whoever runs the tests: the
# program's configuration folders are an empty one of this run.
export XDG_CONFIG_HOME="$logdir/config" XDG_CONFIG_DIRS="$logdir/config"

command -v jackd >/dev/null 2>&1 || fail "jackd is not installed (scripts/install-deps.sh --test)"
export JACK_NO_START_SERVER=1
# Named after this run's display, which no other run has while this one
# lasts: JACK keeps eight servers in its registry and frees a slot that a
# server killed without unregistering left behind only for a server of the
# same name, so names used once each would fill it for good.
export JACK_DEFAULT_SERVER="quorvel-test-$display"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$logdir/jackd.log" 2>&1 &
started+=($!)
up=
for _ in $(seq 1 100); do
  if jack_lsp >/dev/null 2>&1; then up=1; break; fi
  sleep 0.05
done
[ -n "$up" ] || fail "the JACK server did not come up: $(tail -n3 "$logdir/jackd.log")"

"$@"
