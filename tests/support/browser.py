"""Headless Chromium for the report pages' tests, benchmark and screenshots.

Debian's chromium and chromium-driver through Selenium: `open_browser()` starts one with its
own profile folder and the console log kept; `load_report(driver, path)` opens a page from disk
and waits until its script says the first image (or the calibration) is drawn.
"""
import os
import pathlib
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("TQCV_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TQCV_CHROMEDRIVER", "/usr/bin/chromedriver")


class Browser:
    """A headless Chromium window of a fixed size; close() ends it and removes its profile."""

    def __init__(self, width=1400, height=1100):
        self.profile = tempfile.mkdtemp(prefix="tqcv-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                  "--no-first-run", "--disable-extensions", f"--user-data-dir={self.profile}",
                  f"--window-size={width},{height}", "--force-device-scale-factor=1"):
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


def load_report(driver, path, timeout=120.0):
    """Opens the page and waits for its data-ready mark; returns the seconds it took."""
    start = time.perf_counter()
    driver.get(pathlib.Path(path).resolve().as_uri())
    while time.perf_counter() - start < timeout:
        if driver.execute_script("return document.body && document.body.dataset.ready"):
            return time.perf_counter() - start
        time.sleep(0.02)
    raise TimeoutError(f"{path} was not ready after {timeout} s")


def console_problems(driver):
    """The console's errors and warnings since the last call (each call empties the log)."""
    return [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]


def fetched_resources(driver):
    """What the page loaded from anywhere but itself: resources that are not data: URLs, and
    elements that would load one (scripts, style sheets or images with an address)."""
    return driver.execute_script("""
        const loaded = performance.getEntriesByType('resource').map(e => e.name)
            .filter(n => !n.startsWith('data:'));
        const elements = Array.from(document.querySelectorAll(
            'script[src], link[href], img[src]:not([src^="data:"])'), e => e.outerHTML);
        return loaded.concat(elements);""")
