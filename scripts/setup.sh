#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when any is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libopencv-dev libgtest-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libjpeg-dev)
# The Python module (python/): its build, its tests (scikit-image and OpenCV's bindings are
# the independent references) and bench/bench_python.py.
packages+=(python3-dev python3-numpy pybind11-dev python3-pytest python3-skimage python3-opencv
           python3-pandas)
# The report pages' tests in a real browser: headless Chromium driven through Selenium.
packages+=(chromium chromium-driver python3-selenium)
# tqcvtools.dask: chunked images and batches of files on a Dask cluster, zarr stores for them.
packages+=(python3-dask python3-distributed python3-zarr)
# The benchmarks' peers that the tests do not need: mrcal for bench/bench_uncertainty.py.
if [ "${TQCV_BENCH_PACKAGES:-0}" = 1 ]; then
    packages+=(python3-mrcal)
fi
if [ "${TQCV_FUZZ_PACKAGES:-0}" = 1 ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${TQCV_FORMAT_PACKAGES:-0}" = 1 ]; then
    packages+=(clang-format)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    run=()
    echo "setup: installing ${missing[*]} with apt-get"
elif command -v sudo >/dev/null 2>&1; then
    run=(sudo)
    echo "setup: installing ${missing[*]} with apt-get through sudo (you may be asked for your password)"
else
    echo "setup: missing packages ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
