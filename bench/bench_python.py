#!/usr/bin/env python3
# Blob measures from Python: tqcvtools.label(...).table() against scikit-image's label +
# regionprops_table and against OpenCV's connectedComponentsWithStats, on four kinds of binary
# images. Prints times and ratios; run by hand, never by ctest:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--repeat N] [--quick]
#
# The same properties in all three, checked equal blob by blob: the pixel count, the bounding
# box and the centroid (scikit-image's area, bbox and centroid; OpenCV's stats and centroids),
# 8-connected, each the best of the same number of runs. Columns: tqcvtools is label + table of
# those features, (label) labelling alone, (all) label + the table of every feature that needs
# no argument, for its own cost. No photographs are shipped, so the "photo" kind is a
# procedural stand-in: smooth shapes of three scales, a lighting gradient, texture and noise,
# thresholded at its median.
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

FEATURES = ["pixel_count", "min_x", "min_y", "max_x", "max_y", "centroid_x", "centroid_y"]
SKIMAGE_PROPERTIES = ("area", "bbox", "centroid")
# The region measures that need the pixels' layout (hull, filling, perimeters, calipers) and the
# ellipse: the column and the scikit-image property of the same value.
REGION = [("area_convex", "area_convex"), ("area_filled", "area_filled"),
          ("pixel_perimeter", "perimeter"), ("perimeter_crofton", "perimeter_crofton"),
          ("feret_diameter_max", "feret_diameter_max"), ("eccentricity", "eccentricity"),
          ("solidity", "solidity"), ("extent", "extent"),
          ("axis_major_length", "axis_major_length"), ("axis_minor_length", "axis_minor_length")]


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


def region_tables(image):
    """Both tables of the region measures, with the centroids that pair their rows."""
    blobs = tqcvtools.label(image)
    return blobs.table([c for c, _ in REGION] + ["centroid_x", "centroid_y"])


def region_skimage(image):
    labels = measure.label(image > 0, connectivity=2)
    return measure.regionprops_table(labels, properties=[p for _, p in REGION] + ["centroid"])


def region_difference(ours, theirs):
    """The largest difference of any region measure, relative to the value (1 at the least)."""
    a = np.lexsort((ours["centroid_x"], ours["centroid_y"]))
    b = np.lexsort((theirs["centroid-1"], theirs["centroid-0"]))
    worst = 0.0
    for column, prop in REGION:
        x, y = np.asarray(ours[column], float)[a], np.asarray(theirs[prop], float)[b]
        worst = max(worst, float(np.max(np.abs(x - y) / np.maximum(np.abs(y), 1.0), initial=0)))
    return worst


def with_cv2(image):
    count, _, stats, centroids = cv2.connectedComponentsWithStats(image, connectivity=8)
    return count - 1, (stats[1:], centroids[1:])  # label 0 is the background


def rows(columns):
    """The blobs as sorted (count, min_x, min_y, max_x, max_y, cx, cy) rows, for comparing."""
    return sorted(zip(*(np.round(np.asarray(c, float), 9) for c in columns)))


def agree(ours, skimage, opencv):
    """Whether the three give the same blobs: same counts, boxes and centroids."""
    mine = rows([ours[f] for f in FEATURES])
    theirs = rows([skimage["area"], skimage["bbox-1"], skimage["bbox-0"], skimage["bbox-3"] - 1,
                   skimage["bbox-2"] - 1, skimage["centroid-1"], skimage["centroid-0"]])
    stats, centroids = opencv
    left, top = stats[:, cv2.CC_STAT_LEFT], stats[:, cv2.CC_STAT_TOP]
    cv = rows([stats[:, cv2.CC_STAT_AREA], left, top, left + stats[:, cv2.CC_STAT_WIDTH] - 1,
               top + stats[:, cv2.CC_STAT_HEIGHT] - 1, centroids[:, 0], centroids[:, 1]])
    return mine == theirs == cv


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=5, help="runs per measurement (best kept)")
    parser.add_argument("--quick", action="store_true", help="images a quarter the side")
    args = parser.parse_args()

    print(f"tqcvtools {tqcvtools.__version__}, NumPy {np.__version__}, OpenCV {cv2.__version__}, "
          f"scikit-image {__import__('skimage').__version__}; best of {args.repeat} runs each")
    print(f"same properties: tqcvtools {FEATURES}; skimage {list(SKIMAGE_PROPERTIES)}; cv2 "
          "connectedComponentsWithStats (area, box, centroid)\n")
    header = (f"{'image':22} {'blobs':>7} {'tqcvtools':>10} {'(label)':>9} {'(all)':>9} "
              f"{'skimage':>9} {'cv2':>9} {'skimage/tq':>11} {'cv2/tq':>7} {'equal':>6}")
    print(header)
    print("-" * len(header))
    ratios = []
    for name, make in kinds(args.quick):
        image = make()
        tq, _, (count, ours) = best(lambda: with_tqcvtools(image), args.repeat)
        tq_label, _, _ = best(lambda: tqcvtools.label(image), args.repeat)
        tq_all, _, _ = best(lambda: with_tqcvtools_all(image), args.repeat)
        sk, _, (sk_count, skimage) = best(lambda: with_skimage(image), args.repeat)
        cv, _, (cv_count, opencv) = best(lambda: with_cv2(image), args.repeat)
        equal = sk_count == count == cv_count and agree(ours, skimage, opencv)
        ratios.append((name, sk / tq, cv / tq, equal))
        print(f"{name:22} {count:7d} {tq * 1e3:8.1f}ms {tq_label * 1e3:7.1f}ms "
              f"{tq_all * 1e3:7.1f}ms {sk * 1e3:7.1f}ms "
              f"{cv * 1e3:7.1f}ms {sk / tq:10.1f}x {cv / tq:6.2f}x {'yes' if equal else 'NO':>6}")
    print()
    goal_sk = all(r[1] >= 20 for r in ratios)
    goal_cv = all(r[2] > 1 for r in ratios)
    print(f"goal: every result equal: {'met' if all(r[3] for r in ratios) else 'NOT met'}; at "
          f"least 20x faster than scikit-image on every kind: {'met' if goal_sk else 'not met'}; "
          f"faster than connectedComponentsWithStats: {'met' if goal_cv else 'not met'}")

    print(f"\nregion measures, label + table: tqcvtools {[c for c, _ in REGION]}; skimage "
          f"{[p for _, p in REGION]}\n")
    header = f"{'image':22} {'blobs':>7} {'tqcvtools':>10} {'skimage':>10} {'skimage/tq':>11} " \
             f"{'largest difference':>19}"
    print(header)
    print("-" * len(header))
    for name, make in kinds(args.quick):
        image = make()
        tq, _, ours = best(lambda: region_tables(image), args.repeat)
        sk, _, theirs = best(lambda: region_skimage(image), args.repeat)
        print(f"{name:22} {len(ours['area_convex']):7d} {tq * 1e3:8.1f}ms {sk * 1e3:8.1f}ms "
              f"{sk / tq:10.1f}x {region_difference(ours, theirs):19.1e}")


if __name__ == "__main__":
    main()
