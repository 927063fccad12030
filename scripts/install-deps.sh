#!/usr/bin/env bash
# Installs every Debian package the project needs (scripts/deps/apt-packages.txt) and the pinned
# npm packages of the test oracles. Idempotent and non-interactive; safe to run on every build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/deps/apt-packages.txt" | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
# node may come from outside Debian on some machines; the Debian package is only a fallback.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    filtered=()
    for pkg in "${missing[@]}"; do
        case "$pkg" in nodejs|npm) ;; *) filtered+=("$pkg") ;; esac
    done
    missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Pinned npm packages (package-lock.json) for every tool folder that has them.
for lock in "$top"/tools/*/package-lock.json; do
    [ -e "$lock" ] || continue
    dir=$(dirname "$lock")
    stamp="$dir/node_modules/.install-stamp"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
        echo "install-deps: npm ci in ${dir#"$top"/}"
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
        touch "$stamp"
    fi
done
