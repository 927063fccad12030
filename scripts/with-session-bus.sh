#!/usr/bin/env bash
# Runs a program on a private D-Bus session bus of its own. The bus starts no services on demand,
# so only what the program itself starts is on it.
set -euo pipefail
config=$(mktemp --suffix=.conf)
trap 'rm -f "$config"' EXIT
cat >"$config" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
unset DISPLAY
dbus-run-session --config-file="$config" -- "$@"
