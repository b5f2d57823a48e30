#!/usr/bin/env bash
# Installs what is missing, builds a release tree with the benchmarks
# (build/bench) and runs every benchmark on a private X display with a dummy
# JACK server (scripts/test-env.sh). Each benchmark's own output is shown as
# it runs and kept in build/bench/bench-output.txt; a table of the figures
# and the machine they were measured on comes at the end.
#   scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/build.sh build/bench -DQUORVEL_SANITIZE= -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF

tree=build/bench
out=$tree/bench-output.txt
errors=$tree/bench-stderr.txt
: >"$out"
: >"$errors"

# Runs one benchmark with --summary; its output goes to the screen and the
# log, what it says on stderr (the libraries' own notices) to a file of its
# own, shown when it fails. This function and the next are called by the
# shell that test-env.sh starts, which shellcheck cannot see.
# shellcheck disable=SC2317
run() {
  local name=$1; shift
  echo "=== $name ===" | tee -a "$out"
  echo "=== $name ===" >>"$errors"
  local start=$SECONDS
  if ! "$@" --summary 2>>"$errors" | tee -a "$out"; then
    echo "$name FAILED; its last messages:" | tee -a "$out"
    tail -n 5 "$errors" | tee -a "$out"
    return 1
  fi
  echo "($name: $((SECONDS - start)) s)" | tee -a "$out"
}

# shellcheck disable=SC2317
benches() {
  set -o pipefail
  local status=0
  local soundfont=()
  [ -z "$bigsf" ] || soundfont=(--soundfont "$bigsf")
  run midi_bench "$tree/bench/midi/midi_bench" || status=1
  run bench_playback "$tree/bench/playback/bench_playback" || status=1
  run bench_fileutil "$tree/bench/fileutil/bench_fileutil" /tmp 5 || status=1
  run bench_unusual "$tree/bench/fileutil/bench_unusual" /tmp || status=1
  run bench_smf "$tree/bench/smf/bench_smf" "$tree/src/smf/quorvel-smf" /tmp || status=1
  run bench_latency "$tree/bench/latency/bench_latency" 400 || status=1
  run bench_input "$tree/bench/input/bench_input" 20000 || status=1
  run bench_synth "$tree/bench/synth/bench_synth" "${soundfont[@]}" || status=1
  run bench_startup "$tree/bench/startup/bench_startup" "$tree/src/quorvel" --starts 7 --idle 10 \
    "${soundfont[@]}" || status=1
  run bench_recovery "$tree/bench/recovery/bench_recovery" "$tree/src/quorvel" --rounds 7 || status=1
  return "$status"
}
export -f run benches
export tree out errors

# Debian's full General MIDI SoundFont (FluidR3_GM, 148 MB) for the start-up
# benchmark, unpacked into the tree rather than installed: installing
# fluid-soundfont-gm would make it the system's default-GM.sf2, which the
# tests use.
sf2=$PWD/$tree/sf2
bigsf=$sf2/usr/share/sounds/sf2/FluidR3_GM.sf2
if [ ! -s "$bigsf" ]; then
  download=$PWD/$tree/sf2-download said=$PWD/$errors
  rm -rf "$download" && mkdir -p "$download"
  if (cd "$download" && apt-get download -q fluid-soundfont-gm >/dev/null 2>>"$said" &&
      dpkg-deb -x fluid-soundfont-gm_*.deb "$sf2"); then :; else
    echo "bench.sh: could not fetch fluid-soundfont-gm; no start-up with the big SoundFont" | tee -a "$out"
  fi
  rm -rf "$download"
fi
[ -s "$bigsf" ] || bigsf=
export bigsf

status=0
scripts/test-env.sh bash -c benches || status=1

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo
revision=$(git rev-parse --short HEAD 2>/dev/null || echo 'this tree')
git diff --quiet HEAD 2>/dev/null || revision="$revision with changes"
echo "Benchmarks of $revision, $(date -u '+%Y-%m-%d %H:%M UTC')"
cores=$(awk -F: '/^physical id/ {p = $2} /^core id/ {print p ":" $2}' /proc/cpuinfo | sort -u | wc -l)
echo "Machine: ${cpu:-unknown CPU}, $cores cores, $(grep -c '^processor' /proc/cpuinfo) logical CPUs (/proc/cpuinfo), nproc $(nproc), $(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory"
awk -F'\t' '
  BEGIN { printf "%-56s %12s  %-12s %s\n", "figure", "value", "unit", "aim"; }
  $1 == "summary" { printf "%-56s %12s  %-12s %s\n", $2, $3, $4, $5; }
' "$out"
exit $status
