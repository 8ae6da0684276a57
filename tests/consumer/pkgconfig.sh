#!/bin/sh
# Builds the consumer with the flags of the installed pkg-config file and runs it.
set -eu
libdir=$1
cxx=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$here/main.cpp" -o "$out/consumer" $(pkg-config --cflags --libs tqcvtools)
cd "$out"
LD_LIBRARY_PATH="$libdir" ./consumer
