#!/bin/sh
# Installs what orv needs to build and test on a Debian 12 machine (as root).
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config qtbase5-dev libsqlite3-dev sqlite3 \
libjsoncpp-dev libminizip-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev \
libssl-dev openssl python3 python3-cryptography python3-jsonschema redfishtool python3-sushy gzip zip unzip util-linux time clang-tidy clang libclang-rt-14-dev lld xorriso rpm gnupg"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
