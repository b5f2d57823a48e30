#!/usr/bin/env bash
# Installs what is missing, checks the shell scripts, builds the program
# three times (plain, with AddressSanitizer+UndefinedBehaviorSanitizer, with
# ThreadSanitizer; warnings are errors) and runs every test of each build
# under an X display and a dummy JACK server of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test

# The shell scripts first: a fault there is found in seconds.
echo "=== shellcheck ==="
mapfile -t shell_scripts < <(find scripts .ci tests -type f \( -name '*.sh' -o -path .ci/run \) | sort)
shellcheck "${shell_scripts[@]}"

# Every option is given, so a tree configured by scripts/run.sh (no tests)
# is reconfigured rather than reused as it is. A compiler warning fails the
# build.
scripts/build.sh build/release -DQUORVEL_SANITIZE= -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON -DQUORVEL_WERROR=ON
scripts/build.sh build/asan -DQUORVEL_SANITIZE=address -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=OFF -DQUORVEL_WERROR=ON
scripts/build.sh build/tsan -DQUORVEL_SANITIZE=thread -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=OFF -DQUORVEL_WERROR=ON

supp="$PWD/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

# The three trees' tests run side by side, each under a display and a JACK
# server of its own (scripts/test-env.sh), so that one tree's tests that run
# alone on its display wait only for each other; on a machine of fewer
# than six cores, where three sanitized trees at once would starve one
# another, one tree after another. Each tree's output is kept and shown
# whole once it is done; the summary at the end names every tree that
# failed and its failed tests.
trees=(release asan tsan)
cores=$(nproc)
side_by_side=$(( cores >= 6 ))
jobs=$(( side_by_side ? cores / ${#trees[@]} : cores ))
jobs=$(( jobs < 2 ? 2 : (jobs > 8 ? 8 : jobs) ))
logs=$(mktemp -d /tmp/quorvel-test-logs.XXXXXX)
trap 'rm -rf "$logs"' EXIT

run_tree() {
  local tree=$1 tree_status=0
  scripts/test-env.sh ctest --test-dir "build/$tree" --no-tests=error --output-on-failure --timeout 600 -j"$jobs" \
    >"$logs/$tree.log" 2>&1 || tree_status=$?
  echo "$tree_status" >"$logs/$tree.status"
}

pids=()
for tree in "${trees[@]}"; do
  if [ "$side_by_side" -eq 1 ]; then
    run_tree "$tree" &
    pids+=($!)
  else
    run_tree "$tree"
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
failed=()
for tree in "${trees[@]}"; do
  echo "=== tests: $tree ==="
  cat "$logs/$tree.log"
  if [ "$(cat "$logs/$tree.status" 2>/dev/null)" != 0 ]; then
    status=1
    failed+=("$tree")
  fi
done

echo "=== summary ==="
for tree in "${trees[@]}"; do
  echo "$tree: $(grep -E 'tests passed|No tests were found' "$logs/$tree.log" | tail -n1)"
done
for tree in "${failed[@]}"; do
  echo "--- failed in $tree:"
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$logs/$tree.log"
  grep -E '^test-env: ' "$logs/$tree.log" || true
done
exit $status
