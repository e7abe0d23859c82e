#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
set -e
PKGS="build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev \
  libgtest-dev \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
  umockdev libumockdev-dev \
  libcpp-httplib-dev libssl-dev openssl ccache \
  xvfb xauth"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
