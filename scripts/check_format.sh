#!/usr/bin/env bash
# Checks every tracked C++ source against .clang-format; with --fix, rewrites them instead.
# Usage: scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h')
if [ ${#sources[@]} -eq 0 ]; then
    echo "format: no sources found (not a git checkout?)" >&2
    exit 1
fi
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "format: the files above differ from .clang-format; run 'make format'" >&2
    exit 1
fi
echo "format: ${#sources[@]} sources match .clang-format"
