#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
# fonts-wqy-microhei: Qt's own button texts come in Japanese and Chinese too,
# which no other font installed here covers (a small one, for all three).
set -e
PKGS="build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev \
  libgtest-dev \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-wqy-microhei \
  umockdev libumockdev-dev \
  libcpp-httplib-dev libssl-dev openssl ccache \
  clang-format-14 xvfb xauth"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    # A fresh Debian may have no sudo: say what root has to run, then stop.
    echo "These packages are missing:$missing" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  su -c 'apt-get update && apt-get install -y$missing'" >&2
    exit 1
  fi
fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
