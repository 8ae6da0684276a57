# tqcv blobs --html in a real browser: the page opens from disk with nothing fetched and no
# console errors, its table has one row per blob with the CSV's values, picking works both ways
# between the picture and the table, sorting and filtering give the CSV's answers, a batch has
# an index, and a 50,000-blob page opens with only a screenful of rows made.
import math

import cv2
import numpy as np
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import blob_pixel, read_csv
import browser as browser_support


@pytest.fixture(scope="module")
def sample_report(tmp_path_factory, tqcv, samples):
    d = tmp_path_factory.mktemp("blob-report")
    tqcv("blobs", samples / "blobs.png", "--html", d / "r.html", "--csv", d / "r.csv",
         "--labels", d / "l.png")
    return {"html": d / "r.html", "rows": read_csv(d / "r.csv"),
            "labels": cv2.imread(str(d / "l.png"), cv2.IMREAD_UNCHANGED)}


@pytest.fixture
def page(browser, sample_report):
    browser_support.load_report(browser, sample_report["html"])
    browser_support.console_problems(browser)  # the load's messages are checked on their own
    return browser


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def shown_rows(driver):
    """The table's rows that exist now: (blob index, cell texts) in order."""
    return js(driver, """return Array.from(document.querySelectorAll('#blobs tbody tr.blob'),
                              tr => Array.from(tr.cells, td => td.textContent));""")


def column(driver, name):
    heads = js(driver, "return Array.from(document.querySelectorAll('#blobs thead th'), "
                       "th => th.textContent);")
    return heads.index(name)


def click_pixel(driver, x, y):
    """Clicks the picture at the image pixel's centre: the picture is scrolled to put the pixel
    in the middle of its frame, and the pointer clicks there."""
    frame = driver.find_element(By.ID, "picture-scroll")
    ActionChains(driver).move_to_element(frame).perform()  # the frame on screen
    dx, dy = js(driver, """const f = arguments[0], m = document.getElementById('marks');
        const s = m.getBoundingClientRect().width / m.width;
        const px = (arguments[1] + 0.5) * s, py = (arguments[2] + 0.5) * s;
        f.scrollLeft = px - f.clientWidth / 2; f.scrollTop = py - f.clientHeight / 2;
        const r = f.getBoundingClientRect(), c = m.getBoundingClientRect();
        return [c.left + px - (r.left + r.width / 2), c.top + py - (r.top + r.height / 2)];""",
                frame, x, y)
    ActionChains(driver).move_to_element_with_offset(frame, round(dx), round(dy)).click().perform()


def paste_filter(driver, text):
    """Puts the text in the filter box at once, as pasting it does."""
    js(driver, "const f = document.getElementById('filter'); f.value = arguments[0];"
               "f.dispatchEvent(new Event('input'));", text)


def test_page_opens_from_disk_quietly_with_nothing_fetched(browser, sample_report):
    browser_support.load_report(browser, sample_report["html"])
    assert browser_support.console_problems(browser) == []
    assert browser_support.fetched_resources(browser) == []


def test_table_has_one_row_per_blob_with_the_csv_values(page, sample_report):
    rows = sample_report["rows"]
    assert page.find_element(By.ID, "blobs").get_attribute("aria-rowcount") == str(len(rows) + 1)
    assert page.find_element(By.ID, "filter-count").text == f"{len(rows)} of {len(rows)} blobs"
    shown = shown_rows(page)
    heads = js(page, "return Array.from(document.querySelectorAll('#blobs thead th'), "
                     "th => th.textContent);")
    assert [r[0] for r in shown] == [r["index"] for r in rows]
    assert heads[1:] == list(rows[0].keys())[2:]  # the CSV's columns after image and index
    # Every cell is the CSV's value to the 7 digits shown, the values that are not finite by
    # name (blob 4's elongation is inf).
    for cells, row in zip(shown, rows):
        for name, cell in zip(heads[1:], cells[1:]):
            want = float(row[name])
            if math.isfinite(want):
                assert float(cell) == pytest.approx(want, rel=5e-7, abs=1e-300), name
            else:
                assert cell == row[name], name
    assert "inf" in [r[heads.index("elongation")] for r in shown]
    assert page.find_element(By.ID, "ids").get_attribute("data-placed") == str(len(rows))


@pytest.mark.parametrize("blob", [0, 1, 3, 9])  # a one-pixel blob, the ring, a box, a small box
def test_clicking_a_blob_picks_its_row_and_shows_its_measures(page, sample_report, blob):
    x, y = blob_pixel(sample_report["labels"], blob)
    click_pixel(page, x, y)
    picked = js(page, "return Array.from(document.querySelectorAll('#blobs tr.selected'),"
                      " tr => tr.dataset.item);")
    assert picked == [str(blob)]
    assert page.find_element(By.ID, "picture").get_attribute("data-picked") == str(blob)
    details = dict(js(page, """return Array.from(document.querySelectorAll('#details tr'),
                                   tr => [tr.cells[0].textContent, tr.cells[1].textContent]);"""))
    row = sample_report["rows"][blob]
    assert float(details["perimeter"]) == float(row["perimeter"])  # full precision there
    assert details["hole_count"] == row["hole_count"]


def test_hovering_a_blob_shows_its_measures_and_marks_its_row(page, sample_report):
    x, y = blob_pixel(sample_report["labels"], 3)
    frame = page.find_element(By.ID, "picture-scroll")
    click_pixel(page, *blob_pixel(sample_report["labels"], 2))  # picked: 2
    ActionChains(page).move_to_element(frame).perform()
    marks = page.find_element(By.ID, "marks")
    scale = js(page, "return arguments[0].getBoundingClientRect().width / arguments[0].width;",
               marks)
    size = marks.size
    ActionChains(page).move_to_element_with_offset(
        marks, round((x + 0.5) * scale - size["width"] / 2),
        round((y + 0.5) * scale - size["height"] / 2)).perform()
    assert page.find_element(By.ID, "details").get_attribute("data-blob") == "3"
    assert [tr.get_attribute("data-item") for tr in
            page.find_elements(By.CSS_SELECTOR, "#blobs tr.hovered")] == ["3"]
    assert [tr.get_attribute("data-item") for tr in
            page.find_elements(By.CSS_SELECTOR, "#blobs tr.selected")] == ["2"]


def test_a_hole_is_no_part_of_its_blob(page, sample_report):
    labels = sample_report["labels"]
    ring = [int(r["index"]) for r in sample_report["rows"] if r["hole_count"] == "1"][0]
    ys, xs = np.nonzero(labels == ring + 1)
    hx, hy = int(round(xs.mean())), int(round(ys.mean()))  # the ring's centroid is in its hole
    assert labels[hy, hx] == 0
    click_pixel(page, *blob_pixel(labels, ring))
    click_pixel(page, hx, hy)
    assert page.find_element(By.ID, "picture").get_attribute("data-picked") == "-1"
    # The outline layer draws the hole's boundary: a pixel of the ring next to the hole is
    # outlined in the ring's colour, and the hole's middle is left clear.
    inner = js(page, """const g = document.getElementById('layer').getContext('2d');
        const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
        return [at(arguments[0], arguments[1]), at(arguments[2], arguments[3])];""",
               hx, hy, *edge_towards(labels, ring, hx, hy))
    assert inner[0][3] == 0
    assert inner[1][3] == 255


def edge_towards(labels, blob, x, y):
    """The first pixel of the blob met going right from (x, y)."""
    while labels[y, x] != blob + 1:
        x += 1
    return x, y


@pytest.mark.parametrize("blob", [2, 7])
def test_clicking_a_row_marks_its_blob_on_the_picture(page, sample_report, blob):
    page.find_element(By.CSS_SELECTOR, f"#blobs tr.blob[data-item='{blob}']").click()
    assert page.find_element(By.ID, "picture").get_attribute("data-picked") == str(blob)
    assert [tr.get_attribute("data-item") for tr in
            page.find_elements(By.CSS_SELECTOR, "#blobs tr.selected")] == [str(blob)]
    labels = sample_report["labels"]
    other = (blob + 1) % len(sample_report["rows"])
    alpha = js(page, """const g = document.getElementById('marks').getContext('2d');
        return [g.getImageData(arguments[0], arguments[1], 1, 1).data[3],
                g.getImageData(arguments[2], arguments[3], 1, 1).data[3]];""",
               *blob_pixel(labels, blob), *blob_pixel(labels, other))
    assert alpha[0] > 0 and alpha[1] == 0


def test_sorting_by_a_column_orders_as_the_csv_both_ways(page, sample_report):
    rows = sample_report["rows"]
    head = page.find_element(By.CSS_SELECTOR, "#blobs thead th[data-column='%d']"
                             % column(page, "area"))
    up = sorted(rows, key=lambda r: (float(r["area"]), int(r["index"])))
    down = sorted(rows, key=lambda r: (-float(r["area"]), int(r["index"])))
    for direction, expected in (("ascending", up), ("descending", down)):
        head.click()
        assert head.get_attribute("aria-sort") == direction
        assert [r[0] for r in shown_rows(page)] == [r["index"] for r in expected]


@pytest.mark.parametrize("text, keep", [
    ("area>100", lambda r: float(r["area"]) > 100),
    ("area>100 and circularity>=0.8", lambda r: float(r["area"]) > 100 and
                                               float(r["circularity"]) >= 0.8),
    ("not hole_count==0 or pixel_count<5", lambda r: r["hole_count"] != "0" or
                                                     int(r["pixel_count"]) < 5),
    ("PIXEL_COUNT=10..3000", lambda r: 10 <= int(r["pixel_count"]) <= 3000),
    ("pixel_count!=10..3000", lambda r: not 10 <= int(r["pixel_count"]) <= 3000),
    ("blob<3", lambda r: int(r["index"]) < 3),
])
def test_filtering_keeps_the_rows_the_csv_says(page, sample_report, text, keep):
    box = page.find_element(By.ID, "filter")
    box.send_keys(text)
    expected = [r["index"] for r in sample_report["rows"] if keep(r)]
    assert expected and len(expected) < len(sample_report["rows"])  # the case tells something
    assert [r[0] for r in shown_rows(page)] == expected
    n = len(sample_report["rows"])
    assert page.find_element(By.ID, "filter-count").text == f"{len(expected)} of {n} blobs"


@pytest.mark.parametrize("text, message", [
    ("aera>1", "'aera' is not a column"),
    ("area>x", "is not a number"),
    ("(area>1", "not closed"),
    ("area>1 and", "missing"),
    ("area<1..5", "a range takes"),
])
def test_a_wrong_filter_says_why_and_keeps_the_table(page, sample_report, text, message):
    paste_filter(page, text)
    assert message in page.find_element(By.ID, "filter-error").text
    assert "invalid" in page.find_element(By.ID, "filter").get_attribute("class")
    assert len(shown_rows(page)) == len(sample_report["rows"])


def test_batch_has_an_index_with_counts_and_errors(browser, tmp_path, tqcv, samples):
    missing = tmp_path / "missing.png"
    tqcv("blobs", samples / "blobs.png", missing, samples / "crossing.png", "--threshold", "otsu",
         "--html", tmp_path / "r.html", "--summary", tmp_path / "s.csv", code=1)
    summary = read_csv(tmp_path / "s.csv")
    browser_support.load_report(browser, tmp_path / "r.html")
    index = js(browser, "return Array.from(document.querySelectorAll('#index tbody tr'),"
                        " tr => Array.from(tr.cells, td => td.textContent));")
    assert [r[0] for r in index] == [str(samples / "blobs.png"), str(missing),
                                    str(samples / "crossing.png")]
    assert [index[0][3], index[2][3]] == [summary[0]["count"], summary[1]["count"]]
    assert "missing.png" in index[1][1] and index[1][1] != "ok"
    assert "1 failed" in browser.find_element(By.ID, "run-summary").text
    browser.find_elements(By.CSS_SELECTOR, "#index tbody tr")[2].click()
    assert browser.find_element(By.ID, "image-title").text == str(samples / "crossing.png")
    count = int(summary[1]["count"])
    assert browser.find_element(By.ID, "filter-count").text == f"{count} of {count} blobs"
    assert browser_support.console_problems(browser) == []


def test_names_from_input_stay_text(browser, tmp_path, tqcv, samples):
    name = tmp_path / "<img src=x onerror=alert(1)>.png"
    name.write_bytes((samples / "blobs.png").read_bytes())
    tqcv("blobs", name, "--html", tmp_path / "r.html")
    browser_support.load_report(browser, tmp_path / "r.html")
    assert browser.find_element(By.ID, "image-title").text == str(name)
    assert js(browser, "return document.querySelectorAll('img').length") == 0


def test_a_batch_of_a_thousand_images_opens_with_its_index(browser, tmp_path, tqcv):
    # Each image's data is read only when it is shown: the page opens on the first image.
    image = np.zeros((24, 32), np.uint8)
    names = []
    for k in range(1000):
        image[:] = 0
        image[2:2 + k % 20, 3:9] = 200
        image[15:20, 10 + k % 15:12 + k % 15] = 120
        names.append(tmp_path / f"i{k:04d}.png")
        cv2.imwrite(str(names[-1]), image)
    tqcv("blobs", *names, "--html", tmp_path / "r.html", "--summary", tmp_path / "s.csv")
    summary = read_csv(tmp_path / "s.csv")
    browser_support.load_report(browser, tmp_path / "r.html", timeout=120)
    assert browser_support.console_problems(browser) == []
    rows = browser.find_elements(By.CSS_SELECTOR, "#index tbody tr")
    assert len(rows) == 1000
    rows[-1].click()
    assert browser.find_element(By.ID, "image-title").text == str(names[-1])
    count = summary[-1]["count"]
    assert browser.find_element(By.ID, "filter-count").text == f"{count} of {count} blobs"


@pytest.fixture(scope="module")
def many_blobs_report(tmp_path_factory, tqcv):
    # 50,000 blobs: a 250 x 200 grid of 2x2 squares, 4 px apart.
    d = tmp_path_factory.mktemp("many")
    image = np.zeros((800, 1000), np.uint8)
    for y in range(0, 800, 4):
        for x in range(0, 1000, 4):
            image[y:y + 2, x:x + 2] = 50 + (x + y) % 200
    cv2.imwrite(str(d / "many.png"), image)
    tqcv("blobs", d / "many.png", "--html", d / "r.html",
         "--features", "pixel_count,area,centroid_x,centroid_y,mean")
    return d / "r.html"


def test_fifty_thousand_blobs_open_with_a_screenful_of_rows(browser, many_blobs_report):
    # The bound only catches a page that hangs; bench/bench_report.py measures the times.
    seconds = browser_support.load_report(browser, many_blobs_report, timeout=120)
    assert seconds < 120
    assert browser_support.console_problems(browser) == []
    assert browser.find_element(By.ID, "blobs").get_attribute("aria-rowcount") == "50001"
    made = len(shown_rows(browser))
    assert 0 < made < 200
    js(browser, "const s = document.getElementById('table-scroll');"
                "s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll'));")
    assert shown_rows(browser)[-1][0] == "49999"
    zoom = browser.find_element(By.ID, "zoom")
    zoom.find_element(By.CSS_SELECTOR, "option[value='4']").click()
    click_pixel(browser, 4 * 137 + 1, 4 * 101)  # the blob of row 101, column 137
    blob = 101 * 250 + 137
    assert browser.find_element(By.ID, "picture").get_attribute("data-picked") == str(blob)
    assert js(browser, "return document.querySelector('#blobs tr.selected').dataset.item") == \
        str(blob)
    # Ids that would cover other blobs are left out: none fit between 8-px blobs 8 px apart,
    # but at 16x they do.
    assert browser.find_element(By.ID, "ids").get_attribute("data-placed") == "0"
    zoom.find_element(By.CSS_SELECTOR, "option[value='16']").click()
    assert int(browser.find_element(By.ID, "ids").get_attribute("data-placed")) > 0
