#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and checks that a desktop would
# list the program: the program, a valid desktop entry that starts it, the
# icon it names in every size of the hicolor theme, and the README.
#   check-install.sh BUILD_TREE PROGRAM
set -euo pipefail
tree=$1
built=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$tree" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not installed"
cmp -s "$prefix/bin/quorvel" "$built" || fail "bin/quorvel is not the built program"

entry="$prefix/share/applications/quorvel.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop entry is not valid"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec | cut -d' ' -f1)" = quorvel ] || fail "Exec does not start quorvel"
[ "$(value Type)" = Application ] || fail "Type is not Application"

icon=$(value Icon)
for size in 16 32 48 64 128; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no $size px icon"
  head -c 24 "$png" | od -An -tx1 | tr -d ' \n' | grep -q "^89504e470d0a1a0a0000000d49484452" || fail "$png is not a PNG"
  dims=$(head -c 24 "$png" | tail -c 8 | od -An -tu1 | tr -s ' ')
  [ "$dims" = " 0 0 0 $size 0 0 0 $size" ] || fail "$png is not $size x $size ($dims)"
done

[ -f "$prefix/share/doc/quorvel/README.md" ] || fail "README is not installed"
for picture in $(grep -o 'docs/[A-Za-z0-9_.-]*\.png' "$prefix/share/doc/quorvel/README.md" | sort -u); do
  [ -f "$prefix/share/doc/quorvel/$picture" ] || fail "README's $picture is not installed"
done
echo "installed and complete under $prefix"
