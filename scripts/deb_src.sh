#!/bin/sh
# A deb-src line beside each Debian binary one, for the source packages the
# cross targets and the lzo_discovery test build LZO (and libjpeg) from.
grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "adding deb-src lines for Debian's source packages"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    $sudo tee /etc/apt/sources.list.d/maskjpeg-deb-src.sources >/dev/null
else
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
    $sudo tee /etc/apt/sources.list.d/maskjpeg-deb-src.list >/dev/null
fi
$sudo apt-get update
