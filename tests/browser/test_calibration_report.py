# tqcv calibrate --html in a real browser: the page opens quietly, shows the camera and its
# standard deviations as the run prints them, one row per image with the camera file's
# in-sample and held-out errors, explains the flagged and the skipped views, and draws a view's
# residual arrows when its row or its bar is clicked.
import re
import shutil

import cv2
import numpy as np
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import browser as browser_support


def warped(path):
    """The view with its pixels moved by up to half a pixel in waves: the board's corners no
    longer lie on one plane's image, so the view is an outlier of the calibration."""
    image = cv2.imread(str(path), cv2.IMREAD_GRAYSCALE)
    ys, xs = np.indices(image.shape, np.float32)
    return cv2.remap(image, xs + 0.5 * np.sin(ys / 15), ys + 0.5 * np.cos(xs / 15),
                     cv2.INTER_CUBIC)


@pytest.fixture(scope="module")
def run(tmp_path_factory, tqcv, samples):
    d = tmp_path_factory.mktemp("calibration-report")
    views = sorted((samples / "board").glob("*.png"))
    for v in views:
        shutil.copy(v, d / v.name)
    cv2.imwrite(str(d / "view-05.png"), warped(samples / "board" / "view-05.png"))
    cv2.imwrite(str(d / "blank.png"), np.full((600, 800), 128, np.uint8))
    images = sorted(d.glob("*.png"))
    done = tqcv("calibrate", *images, "--board", "9x6", "--square", "25", "--out",
                d / "camera.yml", "--html", d / "report.html")
    camera = cv2.FileStorage(str(d / "camera.yml"), cv2.FILE_STORAGE_READ)
    return {"html": d / "report.html", "images": images, "out": done.stdout,
            "K": camera.getNode("camera_matrix").mat(),
            "D": camera.getNode("distortion_coefficients").mat().ravel(),
            "errors": camera.getNode("per_view_reprojection_errors").mat().ravel(),
            "held_out": [camera.getNode("views").at(k).getNode("held_out_error").real()
                         for k in range(camera.getNode("views").size())]}


@pytest.fixture
def page(browser, run):
    browser_support.load_report(browser, run["html"])
    return browser


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def table(driver, id):
    return js(driver, "return Array.from(document.querySelectorAll('#%s tr'),"
                      " tr => Array.from(tr.cells, td => td.textContent));" % id)


def test_page_opens_quietly_with_nothing_fetched(browser, run):
    browser_support.load_report(browser, run["html"])
    assert browser_support.console_problems(browser) == []
    assert browser_support.fetched_resources(browser) == []
    assert js(browser, "return [document.getElementById('coverage').naturalWidth,"
                       " document.getElementById('uncertainty').naturalWidth]") == [800, 800]


def test_camera_and_distortion_are_the_runs(page, run):
    printed = dict(re.findall(r"^ {4}(fx|fy|cx|cy|k1|k2|p1|p2|k3) +(\S+ ± \S+)$", run["out"],
                              re.M))
    assert len(printed) == 9
    shown = {r[0]: f"{r[1]} ± {r[2]}" for r in table(page, "camera")[1:] +
             table(page, "distortion")[1:]}
    assert shown == printed
    K = run["K"]
    assert float(dict((r[0], r[1]) for r in table(page, "camera")[1:])["fx"]) == \
        pytest.approx(K[0, 0], abs=5e-5)
    assert [float(r[1]) for r in table(page, "distortion")[1:]] == \
        pytest.approx(run["D"][:5], abs=5e-7)


def test_one_row_per_image_with_the_camera_files_errors_and_reasons(page, run):
    rows = table(page, "views")[1:]
    names = [str(p) for p in run["images"]]
    assert [r[0] for r in rows] == names
    used = [r for r in rows if r[3] == "used" or r[3].startswith("outlying")]
    assert [float(r[1]) for r in used] == pytest.approx(run["errors"], abs=5e-5)
    assert [float(r[2]) for r in used] == pytest.approx(run["held_out"], abs=5e-5)
    status = {pathname.split("/")[-1]: r[3] for pathname, r in zip(names, rows)}
    assert status["blank.png"].startswith("left out: no 9x6 chequerboard found")
    assert status["view-05.png"].startswith("outlying: RMS")
    assert "--drop-outliers" in status["view-05.png"]
    assert [s for n, s in status.items() if n not in ("blank.png", "view-05.png")] == \
        ["used"] * 7
    # The flagged view is the one shown first.
    assert page.find_element(By.ID, "residuals").get_attribute("data-view") == \
        str(names.index(str(run["images"][-4])))  # view-05 after blank, view-01..04


@pytest.mark.parametrize("view", ["view-02.png", "view-07.png"])
def test_clicking_a_row_or_a_bar_draws_that_views_residuals(page, run, view):
    names = [p.name for p in run["images"]]
    row = names.index(view)
    page.find_element(By.CSS_SELECTOR, f"#views tr[data-view='{row}']").click()
    wait_for_view(page, row)
    assert page.find_element(By.ID, "residuals").get_attribute("data-arrows") == "54"
    assert view in page.find_element(By.ID, "residuals-title").text
    # The chart's bars are in the order of the used views: blank.png has none.
    bar = [n for n in names if n != "blank.png"].index(view)
    chart = page.find_element(By.ID, "errors-chart")
    width, height = js(page, "const r = arguments[0].getBoundingClientRect();"
                             "return [r.width, r.height];", chart)
    page.find_element(By.CSS_SELECTOR, "#views tr[data-view='1']").click()  # elsewhere first
    ActionChains(page).move_to_element_with_offset(
        chart, round(56 + 30 * bar + 15 - width / 2), round(height / 2 - 100)).click().perform()
    wait_for_view(page, row)


def wait_for_view(driver, view):
    for _ in range(100):
        if driver.find_element(By.ID, "residuals").get_attribute("data-view") == str(view):
            return
        driver.implicitly_wait(0)
        js(driver, "return new Promise(r => setTimeout(r, 20));")
    pytest.fail(f"the residuals of view {view} were not drawn")


def test_a_model_without_uncertainty_says_why(browser, tmp_path, tqcv, samples):
    tqcv("calibrate", *sorted((samples / "fisheye").glob("*.png")), "--board", "9x6",
         "--square", "25", "--model", "fisheye", "--out", tmp_path / "fisheye.yml",
         "--html", tmp_path / "fisheye.html")
    browser_support.load_report(browser, tmp_path / "fisheye.html")
    assert browser_support.console_problems(browser) == []
    assert "not computed" in browser.find_element(By.ID, "uncertainty-note").text
    assert not browser.find_element(By.ID, "uncertainty").is_displayed()
    shown = {r[0] for r in table(browser, "distortion")[1:]}
    assert shown == {"k1", "k2", "k3", "k4"}
    assert {r[2] for r in table(browser, "camera")[1:]} == {"none"}  # no sd for this model
