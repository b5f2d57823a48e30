#!/usr/bin/env bash
# A Wayland session of its own for tests and trials, with no display or
# sound card: a headless sway compositor and, with --pipewire, a session
# bus, PipeWire, WirePlumber and a null audio sink ("quorvel-null"), all in
# a runtime folder of its own. Everything it starts ends with it.
#
# With --pipewire, ALSA_CONFIG_PATH points the session's programs (only
# them) at PipeWire through PipeWire's ALSA plugin, unpacked from Debian's
# pipewire-alsa into a cache folder (apt-get download, dpkg-deb -x) rather
# than installed: installing it would point every program's ALSA default
# at PipeWire, on the whole machine.
#
#   scripts/wayland-session.sh [--pipewire] -- CMD [ARGS...]
#       runs CMD in the session and ends with its exit status;
#   scripts/wayland-session.sh [--pipewire]
#       prints the session's variables (NAME=value, one a line), then
#       "ready", and lasts until it is terminated (how the tests hold a
#       session).
#
# sway refuses to run as root; as root it runs in a user namespace of its
# own that maps root to user 1000. It fails, saying why, when a part does
# not come up.
set -uo pipefail

pipewire=
while [ $# -gt 0 ]; do
  case "$1" in
    --pipewire) pipewire=1 ;;
    --) shift; break ;;
    *) echo "wayland-session: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

started=()
runtime=
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$runtime" ] && rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() {
  echo "wayland-session: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh --test)"
  done
}

# Waits up to 10 s for a command to succeed.
wait_for() {
  for _ in $(seq 1 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# Each part dies with this script, however it ends.
spawn() {
  local log=$1
  shift
  setpriv --pdeathsig TERM "$@" >"$runtime/$log" 2>&1 &
  started+=($!)
}

need sway swaymsg setpriv
runtime=$(mktemp -d /tmp/quorvel-wayland.XXXXXX) || fail "no runtime folder"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
unset WAYLAND_DISPLAY DISPLAY SWAYSOCK

cat >"$runtime/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x1024
xwayland disable
EOF
namespace=()
if [ "$(id -u)" = 0 ]; then
  need unshare
  namespace=(unshare --map-user=1000 --map-group=1000)
fi
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  spawn sway.log "${namespace[@]}" sway -c "$runtime/sway.conf"
socket_up() { compgen -G "$runtime/wayland-[0-9]" >/dev/null; }
wait_for socket_up || fail "sway did not come up: $(tail -n3 "$runtime/sway.log")"
WAYLAND_DISPLAY=$(basename "$(compgen -G "$runtime/wayland-[0-9]" | head -n1)")
SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock" | head -n1)
export WAYLAND_DISPLAY SWAYSOCK
wait_for swaymsg -t get_version || fail "sway does not answer: $(tail -n3 "$runtime/sway.log")"

if [ -n "$pipewire" ]; then
  need dbus-daemon pipewire wireplumber pw-cli
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
  spawn dbus.log dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  bus_up() { [ -S "$runtime/bus" ]; }
  wait_for bus_up || fail "the session bus did not come up: $(tail -n3 "$runtime/dbus.log")"
  spawn pipewire.log pipewire
  wait_for pw-cli info 0 || fail "PipeWire did not come up: $(tail -n3 "$runtime/pipewire.log")"
  spawn wireplumber.log wireplumber
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=quorvel-null
      media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >"$runtime/sink.log" 2>&1 ||
    fail "PipeWire made no null sink: $(tail -n3 "$runtime/sink.log")"
  sink_up() { pw-cli ls Node | grep -q 'node.name = "quorvel-null"'; }
  wait_for sink_up || fail "the null sink did not appear"
  # The session manager makes it the default sink once it knows it.
  default_sink() { wpctl inspect @DEFAULT_AUDIO_SINK@ | grep -q 'node.name = "quorvel-null"'; }
  command -v wpctl >/dev/null 2>&1 && { wait_for default_sink || fail "WirePlumber did not take up the null sink"; }

  plugins=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/quorvel-test}/pipewire-alsa
  if [ ! -s "$plugins/libasound_module_pcm_pipewire.so" ]; then
    need apt-get dpkg-deb
    unpack=$(mktemp -d /tmp/quorvel-pipewire-alsa.XXXXXX)
    if (cd "$unpack" && apt-get download -q pipewire-alsa && dpkg-deb -x pipewire-alsa_*.deb x) \
      >"$runtime/alsa-plugin.log" 2>&1; then
      mkdir -p "$plugins" && cp "$unpack"/x/usr/lib/*/alsa-lib/libasound_module_{pcm,ctl}_pipewire.so "$plugins/"
    fi
    rm -rf "$unpack"
    [ -s "$plugins/libasound_module_pcm_pipewire.so" ] ||
      fail "PipeWire's ALSA plugin could not be had (apt-get download pipewire-alsa): $(tail -n2 "$runtime/alsa-plugin.log")"
  fi
  cat >"$runtime/asound.conf" <<EOF
</usr/share/alsa/alsa.conf>
pcm_type.pipewire { lib "$plugins/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$plugins/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
EOF
  export ALSA_CONFIG_PATH="$runtime/asound.conf"
fi

if [ $# -gt 0 ]; then
  "$@"
  exit $?
fi
for name in XDG_RUNTIME_DIR WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS ALSA_CONFIG_PATH; do
  if [ -n "${!name:-}" ]; then echo "$name=${!name}"; fi
done
echo ready
# Until the holder terminates it (or dies: the tests start it with a
# death signal).
while :; do
  sleep 3600 &
  wait $!
done
