#!/usr/bin/env bash
# Installs what is missing, checks the shell scripts, builds the program
# three times (plain, with AddressSanitizer+UndefinedBehaviorSanitizer, with
# ThreadSanitizer; warnings are errors) and runs every test of each build
# under an X display and a dummy JACK server.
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

status=0
for tree in release asan tsan; do
  echo "=== tests: $tree ==="
  scripts/test-env.sh ctest --test-dir "build/$tree" --no-tests=error --output-on-failure --timeout 600 -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))" || status=1
done
exit $status
