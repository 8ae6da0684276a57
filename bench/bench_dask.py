#!/usr/bin/env python3
# tqcvtools.dask on a LocalCluster, against the usual routes, in the same run; prints times and
# ratios. Run by hand, never by ctest:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/bench_dask.py [--side 32768] [--files 10000]
#                                                                [--workers 4] [--memory 2GB]
#
# 1. A smoothed-noise image of side² pixels in a zarr store of 1024² chunks (made once, chunk by
#    chunk, in a scratch folder): tqcvtools.dask.label and .table on the cluster, each computed
#    into a store or a frame; then the same image in this process: OpenCV's
#    connectedComponentsWithStats on every core, and tqcvtools.label(whole).table(), whose rows
#    the cluster's must equal (checked, bit for bit).
# 2. Many small generated images as PNG files: tqcvtools.dask.measure_files on the cluster
#    against a multiprocessing.Pool loop over cv2.connectedComponentsWithStats with as many
#    processes as the cluster has workers.
import argparse
import multiprocessing
import os
import pathlib
import shutil
import sys
import tempfile
import time

import numpy as np

import cv2

try:
    import dask
    import dask.array as da
    import distributed
    import pandas as pd
    import zarr
except ImportError as error:
    sys.exit(f"bench_dask: {error.name} missing (Debian: python3-dask python3-distributed "
             "python3-zarr python3-pandas)")
try:
    import tqcvtools
    import tqcvtools.dask as td
except ImportError:
    sys.exit("bench_dask: tqcvtools not importable; run with PYTHONPATH=BUILD/python")

FEATURES = ["id", "pixel_count", "centroid_x", "centroid_y", "min_x", "min_y", "max_x", "max_y",
            "perimeter", "hole_count"]
CHUNK = 1024


def smooth_tile(block, block_info=None):
    """Thresholded smoothed noise for one chunk, seeded by the chunk's place; the blur reads a
    margin of the neighbouring noise, so blobs run on across chunk edges."""
    (y0, _), (x0, _) = block_info[None]["array-location"]
    rng = np.random.default_rng(y0 * 1_000_003 + x0)
    noise = rng.random(block.shape, np.float32)
    return noise


def make_store(path, side):
    noise = da.map_blocks(smooth_tile, da.empty((side, side), np.float32, chunks=CHUNK),
                          dtype=np.float32)
    blurred = noise.map_overlap(lambda b: cv2.GaussianBlur(b, (0, 0), 4.0), depth=16,
                                boundary="reflect")
    binary = (blurred > 0.52).astype(np.uint8) * 255
    binary.to_zarr(str(path), overwrite=True)


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def bench_image(client, folder, side):
    store = folder / f"image-{side}.zarr"
    if not store.exists():
        print(f"making a {side}² store of {CHUNK}² chunks in {store} ...", flush=True)
        seconds, _ = timed(lambda: make_store(store, side))
        print(f"  made in {seconds:.1f} s", flush=True)
    array = da.from_zarr(str(store))
    labels_store = folder / f"labels-{side}.zarr"
    label_seconds, _ = timed(lambda: td.label(array).to_zarr(str(labels_store), overwrite=True,
                                                                compute=True))
    table_seconds, frame = timed(lambda: td.table(array, FEATURES).compute())
    print(f"cluster: label into zarr {label_seconds:.1f} s, table of {len(frame)} blobs "
          f"{table_seconds:.1f} s", flush=True)

    whole = array.compute()
    cv2.setNumThreads(os.cpu_count())
    cv_seconds, (count, *_) = timed(lambda: cv2.connectedComponentsWithStats(whole, connectivity=8))
    tqcvtools.set_num_threads(0)
    in_memory_seconds, table = timed(lambda: tqcvtools.label(whole).table(FEATURES))
    expected = pd.DataFrame(table)
    equal = frame.reset_index(drop=True).equals(expected)
    labels_equal = np.array_equal(zarr.open(str(labels_store))[:], tqcvtools.label_image(whole)[0])
    print(f"this process: connectedComponentsWithStats ({os.cpu_count()} threads) "
          f"{cv_seconds:.1f} s for {count - 1} components; label + table {in_memory_seconds:.1f} s")
    print(f"cluster table equal to the in-memory one: {'yes' if equal else 'NO'}; "
          f"labels equal: {'yes' if labels_equal else 'NO'}")
    print(f"ratios: cluster label / cCWS {label_seconds / cv_seconds:.2f}, cluster table / cCWS "
          f"{table_seconds / cv_seconds:.2f}, cluster table / in-memory table "
          f"{table_seconds / in_memory_seconds:.2f}\n", flush=True)
    return equal and labels_equal


def cv_count(path):
    image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    count, _, stats, centroids = cv2.connectedComponentsWithStats(image, connectivity=8)
    return count - 1


def bench_files(client, folder, count, workers):
    files = folder / "files"
    if not files.exists() or len(list(files.glob("*.png"))) != count:
        shutil.rmtree(files, ignore_errors=True)
        files.mkdir(parents=True)
        rng = np.random.default_rng(1)
        for k in range(count):
            field = cv2.GaussianBlur(rng.random((128, 128)).astype(np.float32), (0, 0), 2.0)
            cv2.imwrite(str(files / f"f{k:06d}.png"), ((field > 0.5) * 255).astype(np.uint8))
    paths = sorted(str(p) for p in files.glob("*.png"))
    ours, frame = timed(lambda: td.measure_files(
        paths, ["pixel_count", "centroid_x", "centroid_y"], files_per_partition=200).compute())
    with multiprocessing.Pool(workers) as pool:
        theirs, counts = timed(lambda: pool.map(cv_count, paths, chunksize=200))
    same = len(frame) == sum(counts) and frame["error"].isna().all()
    print(f"{count} files of 128²: measure_files on {workers} workers {ours:.1f} s "
          f"({count / ours:.0f} files/s, {len(frame)} rows); multiprocessing.Pool({workers}) "
          f"over connectedComponentsWithStats {theirs:.1f} s ({count / theirs:.0f} files/s); "
          f"ratio ours/theirs {ours / theirs:.2f}; same blob count: {'yes' if same else 'NO'}")
    return same


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--side", type=int, default=32768)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--memory", default="2GB", help="memory limit of each worker")
    parser.add_argument("--folder", help="scratch folder (default: a new one under /tmp)")
    args = parser.parse_args()
    folder = pathlib.Path(args.folder or tempfile.mkdtemp(prefix="bench_dask-"))
    folder.mkdir(parents=True, exist_ok=True)
    print(f"tqcvtools {tqcvtools.__version__}, dask {dask.__version__}, distributed "
          f"{distributed.__version__}, zarr {zarr.__version__}, OpenCV {cv2.__version__}; "
          f"LocalCluster of {args.workers} workers, {args.memory} each, 1 thread each\n")
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                  memory_limit=args.memory, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        ok = bench_image(client, folder, args.side)
        ok = bench_files(client, folder, args.files, args.workers) and ok
    if not args.folder:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
