#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
set -eu
need=""
# clang and libclang-rt-dev (its sanitizer and libFuzzer libraries) build the
# fuzz targets.
# dpkg-dev (dpkg-shlibdeps) works out the dependencies of the .deb package.
for pkg in cmake g++ g++-multilib make googletest libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev \
    clang libclang-rt-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
if [ -n "$need" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $need
fi
