#!/usr/bin/env python3
# The README's pictures of the report pages and the tool's pictures, made from the bundled
# samples with the tool of a build:
#
#   /usr/bin/python3 scripts/report_screenshots.py [BUILD]     (default BUILD: build)
#
# Runs `tqcv demo` into a scratch folder, opens its two report pages in headless Chromium (the
# blob page with a blob picked, the calibration page as it opens) and writes to docs/:
# report-blobs.png, report-calibration.png, demo-overlay.png, demo-labels.png and the captioned
# locator montages demo-montage-pass1.jpg and demo-montage-pass2.jpg.
import pathlib
import shutil
import subprocess
import sys
import tempfile

import cv2

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import browser as browser_support  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def screenshot(driver, page, out, prepare=None):
    browser_support.load_report(driver, page)
    if prepare:
        prepare(driver)
    problems = browser_support.console_problems(driver)
    if problems:
        sys.exit(f"{page}: the console says {problems}")
    driver.save_screenshot(str(out))


def pick_ring(driver):
    # The ring (blob 1 of the demo's filtered set), picked by its row: the picture tints it.
    driver.find_element(By.CSS_SELECTOR, "#blobs tr.blob[data-item='1']").click()
    driver.execute_script("window.scrollTo(0, 0);")


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build")
    docs = ROOT / "docs"
    with tempfile.TemporaryDirectory(prefix="tqcv-screens-") as scratch:
        demo = pathlib.Path(scratch) / "demo"
        subprocess.run([str(build / "tools" / "tqcv"), "demo", "--out", str(demo),
                        "--samples", str(ROOT / "samples")], check=True,
                       stdout=subprocess.DEVNULL)
        b = browser_support.Browser(width=1400, height=1000)
        try:
            screenshot(b.driver, demo / "blobs-report.html", docs / "report-blobs.png",
                       pick_ring)
            screenshot(b.driver, demo / "calibration-report.html",
                       docs / "report-calibration.png")
        finally:
            b.close()
        shutil.copy(demo / "blobs-overlay.png", docs / "demo-overlay.png")
        shutil.copy(demo / "blobs-labels.png", docs / "demo-labels.png")
        for level, name in ((2, "demo-montage-pass1.jpg"), (1, "demo-montage-pass2.jpg")):
            montage = cv2.imread(str(demo / f"crossing-montage_{level}.png"), cv2.IMREAD_COLOR)
            cv2.imwrite(str(docs / name), montage, [cv2.IMWRITE_JPEG_QUALITY, 88])
    print("written in docs/: report-blobs.png, report-calibration.png, demo-overlay.png, "
          "demo-labels.png, demo-montage-pass1.jpg, demo-montage-pass2.jpg")


if __name__ == "__main__":
    main()
