#!/usr/bin/env python3
# Blob measures from Python: tqcvtools.label(...).table() against scikit-image's label +
# regionprops_table and against cv2.findContours with a per-contour Python loop, on four kinds
# of binary images. Prints times and ratios; run by hand, never by ctest:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--repeat N] [--quick]
#
# The same properties in all three: area, perimeter, bounding box and a centre (scikit-image's
# centroid, the library's box centre; cv2's boundingRect). Columns: tqcvtools is label + table
# of those features, (label) labelling alone, (all) label + the table of every feature that
# needs no argument; skimage and cv2 loop as above. No photographs are shipped, so the
# "photo" kind is a procedural stand-in: smooth shapes of three scales, a lighting gradient,
# texture and noise, thresholded at its median.
import argparse
import statistics
import sys
import time

import numpy as np

import cv2
from skimage import measure

try:
    import tqcvtools
except ImportError:
    sys.exit("bench_python: tqcvtools not importable; run with PYTHONPATH=BUILD/python")

FEATURES = ["area", "perimeter", "min_x", "min_y", "max_x", "max_y", "x_center", "y_center"]
SKIMAGE_PROPERTIES = ("area", "perimeter", "bbox", "centroid")


def smooth_noise(side, sigma, seed):
    field = np.random.default_rng(seed).random((side, side)).astype(np.float32)
    field = cv2.GaussianBlur(field, (0, 0), sigma)
    return ((field > np.median(field)) * 255).astype(np.uint8)


def salt(side, fraction, seed):
    return ((np.random.default_rng(seed).random((side, side)) < fraction) * 255).astype(np.uint8)


def photo_like(side, seed):
    rng = np.random.default_rng(seed)
    image = np.zeros((side, side), np.float32)
    for sigma, weight in ((side / 12, 1.0), (side / 40, 0.5), (3, 0.15)):
        layer = cv2.GaussianBlur(rng.random((side, side)).astype(np.float32), (0, 0), sigma)
        image += weight * (layer - layer.mean()) / (layer.std() + 1e-9)
    yy, xx = np.mgrid[0:side, 0:side].astype(np.float32)
    image += 0.8 * (xx / side - 0.5) + 0.4 * (yy / side - 0.5)
    image += rng.normal(0, 0.08, (side, side)).astype(np.float32)
    return ((image > np.median(image)) * 255).astype(np.uint8)


def kinds(quick):
    small, large = (512, 1024) if quick else (2048, 4096)
    return [
        (f"smoothed noise {small}²", lambda: smooth_noise(small, 4, 1)),
        (f"1 % salt noise {small}²", lambda: salt(small, 0.01, 2)),
        (f"large blobs {large}²", lambda: smooth_noise(large, 40 * large // 4096, 3)),
        (f"photo-like {small}²", lambda: photo_like(small, 4)),
    ]


def best(function, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def with_tqcvtools(image):
    blobs = tqcvtools.label(image)
    return len(blobs), blobs.table(FEATURES)


def with_tqcvtools_all(image):
    blobs = tqcvtools.label(image)
    return len(blobs), blobs.table()


def with_skimage(image):
    labels = measure.label(image > 0, connectivity=2)
    table = measure.regionprops_table(labels, properties=SKIMAGE_PROPERTIES)
    return len(table["area"]), table


def with_cv2(image):
    contours, _ = cv2.findContours(image, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_NONE)
    rows = [(cv2.contourArea(c), cv2.arcLength(c, True), cv2.boundingRect(c)) for c in contours]
    return len(rows), rows


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=5, help="runs per measurement (best kept)")
    parser.add_argument("--quick", action="store_true", help="images a quarter the side")
    args = parser.parse_args()

    print(f"tqcvtools {tqcvtools.__version__}, NumPy {np.__version__}, OpenCV {cv2.__version__}, "
          f"scikit-image {__import__('skimage').__version__}; best of {args.repeat} runs")
    print(f"same properties: tqcvtools {FEATURES}; skimage {list(SKIMAGE_PROPERTIES)}; cv2 "
          "contourArea, arcLength, boundingRect per contour (RETR_CCOMP)\n")
    header = (f"{'image':22} {'blobs':>7} {'tqcvtools':>10} {'(label)':>9} {'(all)':>9} "
              f"{'skimage':>9} {'cv2 loop':>9} {'skimage/tq':>11} {'cv2/tq':>7}")
    print(header)
    print("-" * len(header))
    ratios = []
    for name, make in kinds(args.quick):
        image = make()
        tq, _, (count, _) = best(lambda: with_tqcvtools(image), args.repeat)
        tq_label, _, _ = best(lambda: tqcvtools.label(image), args.repeat)
        tq_all, _, _ = best(lambda: with_tqcvtools_all(image), args.repeat)
        sk, _, (sk_count, _) = best(lambda: with_skimage(image), max(1, args.repeat // 2))
        cv, _, (cv_count, _) = best(lambda: with_cv2(image), args.repeat)
        ratios.append((name, sk / tq, cv / tq))
        print(f"{name:22} {count:7d} {tq * 1e3:8.1f}ms {tq_label * 1e3:7.1f}ms "
              f"{tq_all * 1e3:7.1f}ms {sk * 1e3:7.1f}ms "
              f"{cv * 1e3:7.1f}ms {sk / tq:10.1f}x {cv / tq:6.2f}x")
        if sk_count != count:
            print(f"  note: scikit-image found {sk_count} regions, tqcvtools {count} blobs")
        print(f"  ({cv_count} cv2 contours, outer boundaries and holes)")
    print()
    goal_sk = all(r[1] >= 20 for r in ratios)
    goal_cv = all(r[2] > 1 for r in ratios)
    print(f"goal: at least 20x faster than scikit-image on every kind: "
          f"{'met' if goal_sk else 'not met'}; faster than the cv2 loop: "
          f"{'met' if goal_cv else 'not met'}")


if __name__ == "__main__":
    main()
