# Threads calling the module at once get what one thread gets, and the GIL is released while
# the library works, so other Python threads run meanwhile.
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tqcvtools
from conftest import holds_the_gil, smooth_noise, ticks_while

THREADS = 8


def blob_job(image):
    blobs = tqcvtools.label(image)
    kept = blobs.filter("area", ">", 5)
    table = kept.table(image=image)
    # NaN (the skewness of levels that are all the same) as None, so that equal tables compare
    # equal.
    def plain(values):
        return [None if v != v else v for v in values.tolist()]

    return {k: plain(v) for k, v in table.items()}, [b.chain_code for b in kept]


def test_labelling_in_threads_equals_one_thread():
    images = [smooth_noise((200, 260), 2 + i % 3, i) for i in range(16)]
    alone = [blob_job(im) for im in images]
    with ThreadPoolExecutor(THREADS) as pool:
        together = list(pool.map(blob_job, images))
    assert together == alone


def test_one_set_shared_by_threads_equals_one_thread():
    image = smooth_noise((300, 300), 3, 42)
    reference = tqcvtools.label(image).table(image=image)
    shared = tqcvtools.label(image)  # never measured before the threads start

    def job(i):
        if i % 3 == 0:
            return shared.table(image=image)
        if i % 3 == 1:
            return {"hull_area": np.array([b.hull_area for b in shared])}
        border = tqcvtools.Feature("extern_perimeter", x_border=True)
        return {"extern": shared.table([border])["extern_perimeter"]}

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(job, range(4 * THREADS)))
    fresh_border = tqcvtools.label(image).table(
        [tqcvtools.Feature("extern_perimeter", x_border=True)])["extern_perimeter"]
    for r in results:
        for name, values in r.items():
            expected = fresh_border if name == "extern" else reference[name]
            np.testing.assert_array_equal(values, expected, err_msg=name)


def test_locator_and_refinement_in_threads_equal_one_thread(crossing_png):
    jobs = [(levels, ratio) for levels in (1, 2) for ratio in (0.25, 1 / 3, 0.5)] * 3

    def job(args):
        levels, ratio = args
        located = tqcvtools.locate_crossing(crossing_png, levels=levels, ratio=ratio, log=True)
        refined = tqcvtools.refine_corners(crossing_png, [[180, 181], [120, 120]])
        return located, refined.tolist()

    alone = [job(a) for a in jobs]
    with ThreadPoolExecutor(THREADS) as pool:
        assert list(pool.map(job, jobs)) == alone


def test_the_gil_is_released_while_labelling_and_measuring():
    image = smooth_noise((2048, 2048), 3, 9)
    during = ticks_while([holds_the_gil, lambda: tqcvtools.label(image),
                          lambda: tqcvtools.label(image).table()])
    assert during[0] == 0 and min(during[1:]) > 0, during
