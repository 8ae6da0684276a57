#!/usr/bin/env bash
# Runs `tqcv demo` on the bundled samples; called by `make demo` as: bash scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
tqcv="$build/tools/tqcv"
if [ ! -x "$tqcv" ]; then
    echo "demo: $tqcv is missing; build first (make build)" >&2
    exit 1
fi
out="$build/tqcv-demo"
"$tqcv" demo --out "$out"
