#!/usr/bin/env python3
"""Splitting touching particles: counts and areas on rendered sets of overlapping discs.

Each set holds discs of one radius in pairs, chains and clusters whose neighbours overlap by a
chosen fraction of the radius, with the count and each disc's area known. Three pipelines run
on the same images in this process:
  - tqcvtools.label(image, split=True);
  - ImageJ-style: scikit-image's h_maxima(distance, 0.5) as seeds, watershed of the negated
    distance with watershed_line=True (the binary watershed's recipe);
  - scikit-image's example: peak_local_max(distance, footprint 3x3, labels=...) as seeds,
    watershed of the negated distance.
Printed per set: counting error |found - true| / true, the median and 90th percentile of the
area error of particles matched to a disc (|area - disc area| / disc area, matched by the disc
whose centre is nearest the particle's centroid, each disc once), and the time. Ratios
compare ours with each peer.

Usage: PYTHONPATH=build/python python3 bench/bench_split.py [--seed N] [--quick]
"""
import argparse
import time

import numpy as np
from scipy import ndimage as ndi
from skimage.feature import peak_local_max
from skimage.measure import label, regionprops
from skimage.morphology import h_maxima
from skimage.segmentation import watershed

import tqcvtools


def render(radius, overlap, groups, rng, size=1024):
    """Discs in groups of 1 to 4 (pairs, chains, triangles), neighbours at 2r(1 - overlap)."""
    image = np.zeros((size, size), bool)
    yy, xx = np.mgrid[0:size, 0:size]
    centres, areas = [], []
    step = int(radius * 9)
    for gy in range(step // 2, size - step // 2, step):
        for gx in range(step // 2, size - step // 2, step):
            if len(centres) >= groups * 4:
                break
            n = int(rng.integers(1, 5))
            d = 2 * radius * (1 - overlap)
            angle = rng.uniform(0, np.pi)
            if n == 3 and rng.random() < 0.5:  # a triangle
                points = [(0, 0), (d, 0), (d / 2, d * np.sqrt(3) / 2)]
            else:  # a chain, bending a little at each disc
                points, a = [(0.0, 0.0)], angle
                for _ in range(n - 1):
                    a += rng.uniform(-0.6, 0.6)
                    points.append((points[-1][0] + d * np.cos(a), points[-1][1] + d * np.sin(a)))
            cx = np.mean([p[0] for p in points])
            cy = np.mean([p[1] for p in points])
            for px, py in points:
                x = gx + px - cx + rng.uniform(-1, 1)
                y = gy + py - cy + rng.uniform(-1, 1)
                disc = (xx - x) ** 2 + (yy - y) ** 2 <= radius ** 2
                image |= disc
                centres.append((x, y))
                areas.append(disc.sum())
    return image.astype(np.uint8) * 255, np.array(centres), np.array(areas, float)


def ours(image):
    blobs = tqcvtools.label(image, split=True)
    t = blobs.table(["pixel_count", "centroid_x", "centroid_y"])
    return np.stack([t["centroid_x"], t["centroid_y"]], 1), t["pixel_count"].astype(float)


def regions_of(labels):
    props = regionprops(labels)
    return (np.array([(p.centroid[1], p.centroid[0]) for p in props]).reshape(-1, 2),
            np.array([p.area for p in props], float))


def imagej_style(image):
    fg = image > 0
    distance = ndi.distance_transform_edt(fg)
    markers = label(h_maxima(distance, 0.5), connectivity=2)
    return regions_of(watershed(-distance, markers, mask=fg, watershed_line=True))


def skimage_example(image):
    fg = image > 0
    distance = ndi.distance_transform_edt(fg)
    coords = peak_local_max(distance, footprint=np.ones((3, 3)), labels=label(fg))
    mask = np.zeros(distance.shape, bool)
    mask[tuple(coords.T)] = True
    markers = label(mask)
    return regions_of(watershed(-distance, markers, mask=fg))


def score(found, true_centres, true_areas):
    centres, areas = found
    count_error = abs(len(areas) - len(true_areas)) / len(true_areas)
    errors, used = [], set()
    for c, a in zip(centres, areas):
        d = np.hypot(*(true_centres - c).T)
        k = int(np.argmin(d))
        if k in used or d[k] > 0.5 * np.sqrt(true_areas[k] / np.pi):
            continue
        used.add(k)
        errors.append(abs(a - true_areas[k]) / true_areas[k])
    errors = np.array(errors) if errors else np.array([np.nan])
    return count_error, np.median(errors), np.percentile(errors, 90), len(used) / len(true_areas)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="fewer sets")
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    pipelines = [("tqcvtools split", ours), ("ImageJ-style", imagej_style),
                 ("skimage example", skimage_example)]
    sets = [(r, o) for r in (8, 14, 24) for o in (0.05, 0.15, 0.3)]
    if args.quick:
        sets = sets[::3]
    print("radius overlap discs | pipeline: count error, area error median / p90, "
          "discs matched, ms")
    totals = {name: [] for name, _ in pipelines}
    for radius, overlap in sets:
        image, centres, areas = render(radius, overlap, 40, rng)
        row = [f"{radius:6d} {overlap:7.2f} {len(areas):5d} |"]
        for name, run in pipelines:
            start = time.perf_counter()
            found = run(image)
            ms = (time.perf_counter() - start) * 1000
            c, med, p90, matched = score(found, centres, areas)
            totals[name].append((c, med, ms))
            row.append(f"{name}: {c:.3f}, {med:.3f} / {p90:.3f}, {matched:.2f}, {ms:.0f}")
        print(" | ".join(row))
    mean = {name: np.nanmean(np.array(v), 0) for name, v in totals.items()}
    ref = mean["tqcvtools split"]
    for name in ("ImageJ-style", "skimage example"):
        m = mean[name]
        print(f"mean over sets, tqcvtools / {name}: count error {ref[0]:.4f} / {m[0]:.4f}, "
              f"median area error {ref[1]:.4f} / {m[1]:.4f}, time ratio {ref[2] / m[2]:.2f}")


if __name__ == "__main__":
    main()
