#!/bin/sh
# Installs the Debian packages named that are not installed yet (as root,
# or through sudo), after one apt-get update.
# usage: install_packages.sh PACKAGE...
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing:$missing"
# shellcheck disable=SC2086
$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
