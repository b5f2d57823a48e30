#!/usr/bin/env bash
# Builds the Debian package of a build tree (as scripts/package.sh does),
# checks its control data, its contents and lintian's verdict, unpacks it
# into a scratch root and starts the unpacked program on the test display
# until its window shows.
#   check-package.sh BUILD_TREE
set -euo pipefail
tree=$(cd "$1" && pwd)
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$work/out" >"$work/cpack.txt" 2>&1) ||
  { cat "$work/cpack.txt" >&2; fail "cpack did not make the package"; }
deb=$(ls "$work"/out/quorvel_*_*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvel ] || fail "package name"
[ "$(field Section)" = sound ] || fail "section"
depends=$(field Depends)
for needed in "timgm6mb-soundfont | fluid-soundfont-gm" libfluidsynth3 libqt6widgets6 librtmidi6 libc6; do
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

# lintian runs as root here (CI); its errors and warnings fail the package.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian.txt"; then fail "lintian: see above"; fi

root="$work/root"
dpkg -x "$deb" "$root"
for bin in quorvel quorvel-smf; do
  if readelf -S "$root/usr/bin/$bin" | grep -q '\.debug_info'; then fail "$bin is not stripped"; fi
done
"$root/usr/bin/quorvel-smf" --version >/dev/null || fail "the unpacked quorvel-smf does not run"

MIDI_OUTPUT=none "$root/usr/bin/quorvel" >"$work/program.txt" 2>&1 &
pid=$!
timeout 30 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^PM Synth$' >/dev/null ||
  { cat "$work/program.txt" >&2; fail "the unpacked program showed no window"; }
echo "$deb: control data, contents, lintian and the unpacked program are fine"
