#!/usr/bin/env python3
# The blob report page at 50,000 blobs in headless Chromium, beside the plain HTML table a
# report without lazy rows would be (pandas' DataFrame.to_html of the same CSV, one DOM row per
# blob), opened in the same browser in the same run. Prints times and ratios; run by hand,
# never by ctest:
#
#   /usr/bin/python3 bench/bench_report.py [--exe build/tools/tqcv] [--features few|all]
#
# Five measures a blob by default; --features all gives the page every measure (about 70), and
# the plain table of that many cells takes Chromium minutes to lay out.
#
# Times, each the median of --repeat runs: writing the page (tqcv blobs --html), opening it
# until the image and its table are drawn, picking a blob on the picture until its row is
# selected, sorting by a column until the rows are redrawn, and filtering. The peer's opening is
# to its load event plus a layout of its whole table (what showing it costs); its other columns
# are empty, as the plain table can do none of it.
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import pandas

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
import browser as browser_support  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def grid_image(path):
    """50,000 blobs: a 250 x 200 grid of 2x2 squares 4 px apart, greys varying."""
    image = np.zeros((800, 1000), np.uint8)
    for y in range(0, 800, 4):
        for x in range(0, 1000, 4):
            image[y:y + 2, x:x + 2] = 50 + (x + y) % 200
    cv2.imwrite(str(path), image)


def timed(action, done, timeout=120.0):
    """Seconds from `action()` until `done()` is true."""
    start = time.perf_counter()
    action()
    while not done():
        if time.perf_counter() - start > timeout:
            raise TimeoutError("no answer")
        time.sleep(0.002)
    return time.perf_counter() - start


def ours(driver, page):
    out = {"open": browser_support.load_report(driver, page)}
    js = driver.execute_script
    # At 4x a 2-px blob is 8 px across, so the pointer lands in it (fitted, it is under 2 px).
    js("const z = document.getElementById('zoom'); z.value = '4';"
       "z.dispatchEvent(new Event('change'));")
    out["pick"] = timed(
        lambda: js("const m = document.getElementById('marks');"
                   "const r = m.getBoundingClientRect(), s = r.width / m.width;"
                   "m.dispatchEvent(new MouseEvent('click', {clientX: r.left + 549 * s,"
                   " clientY: r.top + 405 * s, bubbles: true}));"),
        lambda: js("const t = document.querySelector('#blobs tr.selected');"
                   "return t && t.dataset.item === '25387';"))
    head = driver.find_element(By.CSS_SELECTOR, "#blobs thead th[data-column='2']")
    out["sort"] = timed(head.click, lambda: head.get_attribute("aria-sort") == "ascending")
    out["filter"] = timed(
        lambda: js("const f = document.getElementById('filter'); f.value = 'mean>150';"
                   "f.dispatchEvent(new Event('input'));"),
        lambda: not driver.find_element(By.ID, "filter-count").text.startswith("50000 of"))
    return out


def peer(driver, page):
    start = time.perf_counter()
    driver.get(page.resolve().as_uri())
    rows = driver.execute_script("document.body.offsetHeight;"  # a layout of the whole table
                                 "return document.querySelectorAll('tbody tr').length;")
    assert rows == 50000, rows
    return {"open": time.perf_counter() - start}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/tools/tqcv")
    parser.add_argument("--features", choices=("all", "few"), default="few")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    d = pathlib.Path(tempfile.mkdtemp(prefix="tqcv-bench-report-"))
    grid_image(d / "grid.png")
    features = [] if args.features == "all" else \
        ["--features", "pixel_count,area,centroid_x,centroid_y,mean"]
    writes = []
    for _ in range(args.repeat):
        start = time.perf_counter()
        subprocess.run([args.exe, "blobs", str(d / "grid.png"), "--html", str(d / "r.html"),
                        "--csv", str(d / "r.csv"), *features], check=True)
        writes.append(time.perf_counter() - start)
    table = pandas.read_csv(d / "r.csv")
    start = time.perf_counter()
    (d / "plain.html").write_text(
        "<!DOCTYPE html><meta charset='utf-8'>" + table.to_html(index=False), encoding="utf-8")
    peer_write = time.perf_counter() - start
    b = browser_support.Browser()
    try:
        runs = [ours(b.driver, d / "r.html") for _ in range(args.repeat)]
        peers = [peer(b.driver, d / "plain.html") for _ in range(args.repeat)]
    finally:
        b.close()
    med = lambda rs, k: statistics.median(r[k] for r in rs)  # noqa: E731
    print(f"50,000 blobs, {len(table.columns) - 2} measures each; page "
          f"{(d / 'r.html').stat().st_size / 1e6:.1f} MB, plain table "
          f"{(d / 'plain.html').stat().st_size / 1e6:.1f} MB; median of {args.repeat}")
    print(f"{'':28}{'tqcv page':>12}{'plain table':>14}{'ratio':>8}")
    print(f"{'write (s)':28}{statistics.median(writes):12.3f}{peer_write:14.3f}"
          f"{statistics.median(writes) / peer_write:8.2f}   (the page also labels and measures)")
    print(f"{'open until drawn (s)':28}{med(runs, 'open'):12.3f}{med(peers, 'open'):14.3f}"
          f"{med(runs, 'open') / med(peers, 'open'):8.2f}")
    for k, what in (("pick", "pick a blob, row shown (s)"), ("sort", "sort by a column (s)"),
                    ("filter", "filter mean>150 (s)")):
        print(f"{what:28}{med(runs, k):12.3f}{'-':>14}{'':8}")


if __name__ == "__main__":
    main()
