#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and checks that a desktop would
# list the program and open song files with it: the programs, a valid desktop
# entry that starts it with a file, the icon it names in every size of the
# hicolor theme (also for song files), the song files' MIME type recognised
# by name and by content, AppStream metadata, the man pages and the README.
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
[ -x "$prefix/bin/quorvel-smf" ] || fail "bin/quorvel-smf is not installed"
"$prefix/bin/quorvel-smf" --version | grep -q '^quorvel-smf ' || fail "quorvel-smf does not run"

entry="$prefix/share/applications/quorvel.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop entry is not valid"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = "quorvel %f" ] || fail "Exec does not start quorvel with a file"
[ "$(value Type)" = Application ] || fail "Type is not Application"
[ "$(value MimeType)" = "application/x-quorvel-song;" ] || fail "the entry does not list the song files' type"

icon=$(value Icon)
for size in 16 32 48 64 128; do
  for png in "$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png" \
             "$prefix/share/icons/hicolor/${size}x${size}/mimetypes/application-x-quorvel-song.png"; do
    [ -f "$png" ] || fail "no $size px icon $png"
    head -c 24 "$png" | od -An -tx1 | tr -d ' \n' | grep -q "^89504e470d0a1a0a0000000d49484452" || fail "$png is not a PNG"
    dims=$(head -c 24 "$png" | tail -c 8 | od -An -tu1 | tr -s ' ')
    [ "$dims" = " 0 0 0 $size 0 0 0 $size" ] || fail "$png is not $size x $size ($dims)"
  done
done

# The shared MIME database built from the installed package file, as
# desktops build it; GLib (gio) then tells a song file by its name and by
# its first 18 bytes.
mime="$prefix/share/mime"
[ -f "$mime/packages/quorvel.xml" ] || fail "no MIME type package"
said=$(update-mime-database "$mime" 2>&1) || fail "update-mime-database refused the MIME type: $said"
files=$(mktemp -d)
trap 'rm -rf "$prefix" "$files"' EXIT
printf 'not a song, but named as one' > "$files/named.qmf"
printf 'Quorvel Music File\001\000\000\000\000\000' > "$files/no-extension"
printf 'Quorvel Music Filf\001\000\000\000\000\000' > "$files/other"
type_of() {
  XDG_DATA_HOME="$files/none" XDG_DATA_DIRS="$prefix/share:/usr/share" \
    gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
[ "$(type_of "$files/named.qmf")" = application/x-quorvel-song ] || fail "*.qmf is not recognised by its name"
[ "$(type_of "$files/no-extension")" = application/x-quorvel-song ] || fail "a song file is not recognised by its content"
[ "$(type_of "$files/other")" != application/x-quorvel-song ] || fail "a file with another signature is taken for a song"

metainfo="$prefix/share/metainfo/org.quorvel.PMSynth.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metadata"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refuses the metadata"

for page in quorvel quorvel-smf; do
  man="$prefix/share/man/man1/$page.1.gz"
  [ -f "$man" ] || fail "no man page $page(1)"
  warnings=$(zcat "$man" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "$page(1) does not format"
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done

[ -f "$prefix/share/doc/quorvel/README.md" ] || fail "README is not installed"
grep -o 'docs/[A-Za-z0-9_.-]*\.png' "$prefix/share/doc/quorvel/README.md" | sort -u | while read -r picture; do
  [ -f "$prefix/share/doc/quorvel/$picture" ] || fail "README's $picture is not installed"
done
echo "installed and complete under $prefix"
