#!/usr/bin/env bash
# Builds the Debian package of a source tree twice, as scripts/package.sh
# does, in two folders, and checks that both give the same bytes; then its
# control data, its contents, its hardening and lintian's verdict; then
# unpacks it into a scratch root and starts the unpacked program on the
# test display until its window shows.
#   check-package.sh SOURCE_TREE
set -euo pipefail
source_tree=$(cd "$1" && pwd)
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

build() {
  "$source_tree/scripts/package.sh" "$work/$1" 2>"$work/$1.txt" ||
    { tail -n 40 "$work/$1.txt" >&2; fail "dpkg-buildpackage did not make the package"; }
}
deb=$(build first)
again=$(build second)
cmp "$deb" "$again" || fail "two builds of one tree made different packages"
changes=${deb%.deb}.changes

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvel ] || fail "package name"
[ "$(field Section)" = sound ] || fail "section"
depends=$(field Depends)
# The libraries stand for what dpkg-shlibdeps found; the others are
# debian/control's own.
for needed in "timgm6mb-soundfont | fluid-soundfont-gm" qt6-wayland libfluidsynth3 libqt6widgets6 librtmidi6 libc6; do
  case ", $depends," in *", $needed"[\ ,]*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
[ "$(field Suggests)" = alsa-utils ] || fail "Suggests: $(field Suggests)"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents.txt"
for path in /usr/bin/quorvel /usr/bin/quorvel-smf /usr/share/applications/quorvel.desktop \
            /usr/share/mime/packages/quorvel.xml /usr/share/metainfo/org.quorvel.PMSynth.metainfo.xml \
            /usr/share/man/man1/quorvel.1.gz /usr/share/man/man1/quorvel-smf.1.gz \
            /usr/share/icons/hicolor/48x48/apps/quorvel.png \
            /usr/share/icons/hicolor/48x48/mimetypes/application-x-quorvel-song.png \
            /usr/share/doc/quorvel/copyright /usr/share/doc/quorvel/changelog.gz; do
  grep -qx "$path" "$work/contents.txt" || fail "the package lacks $path"
done
if grep -v '^/usr/' "$work/contents.txt" | grep -qv '^/$'; then fail "files outside /usr"; fi

# Every hardening flag, told from the binaries themselves: full RELRO
# (read-only relocations, bound at start), position independence, stack
# protection and fortified functions.
root="$work/root"
dpkg -x "$deb" "$root"
for bin in quorvel quorvel-smf; do
  elf="$root/usr/bin/$bin"
  if readelf -S "$elf" | grep -q '\.debug_info'; then fail "$bin is not stripped"; fi
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$bin has no RELRO"
  readelf -dW "$elf" | grep -q 'FLAGS.*BIND_NOW' || fail "$bin is not bound at start (-z now)"
  readelf -hW "$elf" | grep -q 'DYN (Position-Independent Executable' || fail "$bin is not position independent"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$bin has no stack protector"
  grep -q '__[a-z_]*_chk@' <<<"$symbols" || fail "$bin calls no fortified function"
done

# lintian runs as root here (CI). Its errors and warnings fail the package,
# and so does any hardening tag, which it gives as information.
lintian --pedantic --display-info --tag-display-limit 0 "$changes" >"$work/lintian.txt" 2>&1 || true
if grep -E '^[EW]: |hardening-' "$work/lintian.txt"; then fail "lintian: see above"; fi

"$root/usr/bin/quorvel-smf" --version >/dev/null || fail "the unpacked quorvel-smf does not run"
MIDI_OUTPUT=none "$root/usr/bin/quorvel" >"$work/program.txt" 2>&1 &
pid=$!
timeout 30 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^PM Synth$' >/dev/null ||
  { cat "$work/program.txt" >&2; fail "the unpacked program showed no window"; }
echo "$deb: reproducible, control data, contents, hardening, lintian and the unpacked program are fine"
