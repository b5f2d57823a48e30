#!/usr/bin/env bash
# Runs a command with what the tests need: an X display of its own (Xvfb;
# the tests type keys and switch keyboard layouts, which must never reach a
# desktop's real display) and a JACK server with the dummy driver (started
# here unless one runs). Ends what it started.
#   scripts/test-env.sh ctest --test-dir build --output-on-failure
set -uo pipefail

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# Xvfb picks a free display itself (-displayfd), so two runs at once never
# fight over one. -noreset: otherwise the server resets its keymap when the
# last client leaves.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$displayfile" >/tmp/xvfb-$$.log 2>&1 &
started+=($!)
for _ in $(seq 1 200); do
  [ -s "$displayfile" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$displayfile")"
rm -f "$displayfile"
for _ in $(seq 1 100); do
  xset q >/dev/null 2>&1 && break
  sleep 0.05
done

if command -v jackd >/dev/null 2>&1 && ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
  jackd --no-realtime -d dummy -r 48000 -p 256 >/tmp/jackd-test.log 2>&1 &
  started+=($!)
  for _ in $(seq 1 100); do
    JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

export JACK_NO_START_SERVER=1
"$@"
