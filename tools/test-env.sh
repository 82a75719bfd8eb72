#!/usr/bin/env bash
# Runs a command inside the environment the tests expect: the offscreen Qt
# platform and a private runtime folder, so nothing of the developer's own
# session leaks into a test.
#
# When dbus-run-session and gnome-keyring-daemon are installed, the command
# also runs on a private session bus with an unlocked, throw-away keyring, so
# the Secret Service (libsecret) code is tested for real; VD_TEST_SECRET_SERVICE
# is then set. When the keyring cannot start, the command runs all the same
# and the tests that need it skip. VD_TEST_NO_KEYRING=1 turns the keyring off.
set -uo pipefail

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/vd-runtime-XXXXXX")"
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
# Every temporary file of the run (test homes, the private X and sound
# servers' files) goes below the runtime folder, which goes on every way
# out, a test killed half-way included.
export TMPDIR="$XDG_RUNTIME_DIR/tmp"
mkdir -p "$TMPDIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

with_keyring() {
  # Inside the private bus: start the keyring with its files in the private
  # runtime folder (not the user's home), unlock it, then run the command.
  local data="$XDG_RUNTIME_DIR/keyring-data"
  mkdir -p "$data" && chmod 700 "$data"
  local env_lines
  if env_lines="$(printf 'vd-test' | HOME="$data" XDG_DATA_HOME="$data" \
        timeout 20 gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)"; then
    eval "$env_lines"
    export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-$XDG_RUNTIME_DIR/keyring}"
    # Make sure it answers and stores without a prompt before saying so.
    if ! command -v secret-tool >/dev/null 2>&1; then
      export VD_TEST_SECRET_SERVICE=1
    elif printf 'probe' | timeout 10 secret-tool store --label=vd-probe vd-test-env probe 2>/dev/null \
         && [ "$(timeout 10 secret-tool lookup vd-test-env probe 2>/dev/null)" = "probe" ]; then
      timeout 10 secret-tool clear vd-test-env probe 2>/dev/null
      export VD_TEST_SECRET_SERVICE=1
    fi
  fi
  if [ -z "${VD_TEST_SECRET_SERVICE:-}" ]; then
    echo "test-env: no test keyring; Secret Service tests will skip" >&2
  fi
  "$@"
}

# The private bus's configuration: the session bus's own, but without the
# desktop portals. Qt asks them for the colour scheme, and a portal started
# on a test bus (xdg-desktop-portal-kde, installed for the Wayland input
# tests) outlives that bus; the tests that need portals start a session of
# their own.
bus_config() {
  local services="$XDG_RUNTIME_DIR/dbus-services" f
  mkdir -p "$services"
  for f in /usr/share/dbus-1/services/*.service /usr/local/share/dbus-1/services/*.service; do
    [ -e "$f" ] || continue
    case "${f##*/}" in
      org.freedesktop.portal.* | org.freedesktop.impl.portal.*) continue ;;
    esac
    ln -sf "$f" "$services/"
  done
  cat > "$XDG_RUNTIME_DIR/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  echo "$XDG_RUNTIME_DIR/session-bus.conf"
}

# The tests that start a bus of their own for the accessibility bus (a
# focused field another test program shows must not be taken for theirs)
# set it up the same way.
VD_TEST_BUS_CONFIG="$(bus_config)"
export VD_TEST_BUS_CONFIG

status=0
if [ -z "${VD_TEST_NO_KEYRING:-}" ] && command -v dbus-run-session >/dev/null 2>&1 \
   && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  export -f with_keyring
  dbus-run-session --config-file="$VD_TEST_BUS_CONFIG" -- bash -c 'with_keyring "$@"' with_keyring "$@" \
    2> >(grep -v "Failed to set fd limit" >&2)
  status=$?
else
  "$@"
  status=$?
fi
exit "$status"
