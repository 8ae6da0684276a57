# Bad arguments give Python exceptions naming the argument and what it expects; none reaches
# the library, so none can crash the interpreter.
import math
import os

import numpy as np
import pytest

import tqcvtools

GREY = np.zeros((40, 40), np.uint8)
GREY[10:20, 10:30] = 255
BLOBS = tqcvtools.label(GREY)
PATCH = np.zeros((121, 121), np.uint8)


def label(*args, **kwargs):
    return tqcvtools.label(*args, **kwargs)


CASES = [
    # label
    ("image None", lambda: label(None), TypeError, "image: expected a 2-D NumPy array.*got None"),
    ("image list", lambda: label([[0, 1], [1, 0]]), TypeError, "got list"),
    ("image complex", lambda: label(GREY.astype(complex)), TypeError, "got dtype complex128"),
    ("image float16", lambda: label(GREY.astype(np.float16)), TypeError, "got dtype float16"),
    ("image int64", lambda: label(GREY.astype(np.int64)), TypeError, "got dtype int64"),
    ("image big-endian", lambda: label(GREY.astype(">u2")), TypeError, "dtype"),
    ("image 3-D", lambda: label(np.zeros((4, 4, 3), np.uint8)), ValueError, r"shape \(4, 4, 3\)"),
    ("image 1-D", lambda: label(np.zeros(9, np.uint8)), ValueError, r"shape \(9,\)"),
    ("image 0-D", lambda: label(np.uint8(3)), TypeError, "got uint8"),
    ("image empty", lambda: label(np.zeros((0, 5), np.uint8)), ValueError, "empty"),
    ("image empty view", lambda: label(GREY[5:5]), ValueError, "empty"),
    ("mask shape", lambda: label(GREY, mask=np.ones((4, 4), np.uint8)), ValueError,
     r"mask: has shape \(4, 4\), the image has shape \(40, 40\)"),
    ("mask dtype", lambda: label(GREY, mask=np.ones((40, 40))), TypeError, "mask"),
    ("background", lambda: label(GREY, background=256), ValueError, "background: expected 0"),
    ("threshold nan", lambda: label(GREY, threshold=math.nan), ValueError, "threshold"),
    ("threshold text", lambda: label(GREY, threshold="high"), ValueError,
     "threshold 'high': 'high' is neither a number nor a method \\(the methods: otsu, li"),
    ("threshold band", lambda: label(GREY, threshold=(1, 2, 3)), ValueError, "a band is a"),
    ("band reversed", lambda: label(GREY, threshold=(9, 3)), ValueError, "reversed"),
    ("background deep", lambda: label(GREY.astype(np.uint16), background=4), ValueError,
     "background: applies to uint8 images"),
    # blob sets
    ("index", lambda: BLOBS[1], IndexError, "blob index 1 out of range for 1 blobs"),
    ("index negative", lambda: BLOBS[-2], IndexError, "out of range"),
    ("unknown feature", lambda: BLOBS.filter("areaa", ">", 1), ValueError,
     "unknown feature 'areaa' \\(known: id, area"),
    ("feature type", lambda: BLOBS.table([3]), TypeError, "feature name"),
    ("features str", lambda: BLOBS.table("area"), TypeError, "list of feature names"),
    ("condition", lambda: BLOBS.filter("area", "=>", 1), ValueError, "condition: expected one"),
    ("condition code", lambda: BLOBS.filter("area", 11, 1), ValueError, "condition"),
    ("inside without high", lambda: BLOBS.filter("area", "inside", 1), ValueError, "high"),
    ("high not used", lambda: BLOBS.filter("area", ">", 1, 2), ValueError, "high"),
    ("grey without image", lambda: BLOBS.table(["mean"]), ValueError, "give it the grey image"),
    ("grey image shape", lambda: BLOBS[0].mean(np.zeros((3, 3), np.uint8)), ValueError,
     r"the image has shape \(3, 3\), the labelled image had shape \(40, 40\)"),
    ("argument not taken", lambda: tqcvtools.Feature("area", image=GREY), TypeError,
     "area takes no arguments, not 'image'"),
    ("too many arguments", lambda: BLOBS[0].mean(GREY, GREY), TypeError, r"takes \(image\)"),
    ("given twice", lambda: BLOBS[0].moment(1, p=1), TypeError, "given twice"),
    ("order type", lambda: BLOBS[0].moment(p=1.5), TypeError, "p must be an int"),
    ("order huge", lambda: BLOBS[0].moment(p=10**30), ValueError, "p is out of range"),
    ("index huge", lambda: BLOBS[10**30], TypeError, ""),
    ("point type", lambda: BLOBS[0].xy_inside(x="a"), TypeError, "x must be a number"),
    ("mask of border", lambda: BLOBS[0].exterior(mask=np.ones((2, 2), np.uint8)), ValueError,
     "mask has shape"),
    ("same column", lambda: BLOBS.table(["area", "CBlobGetArea"]), ValueError,
     "two features give the column 'area'"),
    ("rank", lambda: BLOBS.nth("area", 1), IndexError, "out of range"),
    ("report path", lambda: BLOBS.report(None), TypeError, "path"),
    # locator
    ("patch None", lambda: tqcvtools.locate_crossing(None), TypeError, "patch"),
    ("patch colour", lambda: tqcvtools.locate_crossing(np.zeros((9, 9, 3), np.uint8)),
     ValueError, "patch"),
    ("patch float", lambda: tqcvtools.locate_crossing(PATCH.astype(np.float32)), TypeError,
     "patch"),
    ("ratio zero", lambda: tqcvtools.locate_crossing(PATCH, ratio=0), ValueError, "ratio"),
    ("ratio above 1", lambda: tqcvtools.locate_crossing(PATCH, ratio=1.5), ValueError, "ratio"),
    ("ratio nan", lambda: tqcvtools.locate_crossing(PATCH, ratio=math.nan), ValueError, "ratio"),
    ("offset", lambda: tqcvtools.locate_crossing(PATCH, offset=(1, 2, 3)), TypeError, ""),
    # corner refinement
    ("corners None", lambda: tqcvtools.refine_corners(PATCH, None), TypeError, "corners"),
    ("corners text", lambda: tqcvtools.refine_corners(PATCH, [["a", "b"]]), TypeError,
     "corners"),
    ("corners shape", lambda: tqcvtools.refine_corners(PATCH, [1.0, 2.0]), ValueError,
     r"shape \(n, 2\)"),
    ("corners empty", lambda: tqcvtools.refine_corners(PATCH, np.zeros((0, 2))), ValueError,
     r"n >= 1"),
    ("corner nan", lambda: tqcvtools.refine_corners(PATCH, [[50, 50], [math.nan, 3]]),
     ValueError, "corner 1 is not finite"),
    ("corner inf", lambda: tqcvtools.refine_corners(PATCH, [[math.inf, 50]]), ValueError,
     "corner 0 is not finite"),
    ("corner outside", lambda: tqcvtools.refine_corners(PATCH, [[121, 50]]), ValueError,
     "lies outside"),
    ("win too small", lambda: tqcvtools.refine_corners(PATCH, [[60, 60]], win=1), ValueError,
     "win"),
    ("win too large", lambda: tqcvtools.refine_corners(PATCH, [[60, 60]], win=118), ValueError,
     "win"),
    ("max_iter", lambda: tqcvtools.refine_corners(PATCH, [[60, 60]], max_iter=0), ValueError,
     "max_iter"),
    ("epsilon", lambda: tqcvtools.refine_corners(PATCH, [[60, 60]], epsilon=math.nan),
     ValueError, "epsilon"),
    ("image 2 channels", lambda: tqcvtools.refine_corners(np.zeros((9, 9, 2), np.uint8), [[1, 1]]),
     ValueError, "image"),
    # files
    ("path None", lambda: tqcvtools.load_image(None), TypeError, "path"),
    ("path int", lambda: tqcvtools.load_image(3), TypeError, "got int"),
    ("path empty", lambda: tqcvtools.load_image(""), ValueError, "empty"),
    ("path NUL", lambda: tqcvtools.load_image("a\0b.png"), ValueError, "NUL"),
    ("save None", lambda: tqcvtools.save_image("x.png", None), TypeError, "image"),
    ("save complex", lambda: tqcvtools.save_image("x.png", np.zeros((2, 2), complex)), TypeError,
     "dtype complex128"),
    ("save 2 channels", lambda: tqcvtools.save_image("x.png", np.zeros((2, 2, 2), np.uint8)),
     ValueError, "shape"),
    ("save quality", lambda: tqcvtools.save_image("x.jpg", GREY, 101), ValueError, "quality"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_arguments_raise_with_clear_messages(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_library_errors_derive_from_the_python_ones():
    assert issubclass(tqcvtools.LabellingError, tqcvtools.Error)
    assert issubclass(tqcvtools.LabellingError, ValueError)
    assert issubclass(tqcvtools.LocatorError, RuntimeError)
    assert issubclass(tqcvtools.Error, Exception)


def test_tiny_and_odd_patches_give_results_or_errors():
    # Valid arrays the locator was not made for: a result or a tqcvtools error, never a crash.
    noise = np.random.default_rng(0).integers(0, 256, (7, 500), dtype=np.uint8)
    for patch, blobs in ((np.zeros((1, 1), np.uint8), 0), (np.full((1, 1), 255, np.uint8), 1),
                         (np.full((2, 300), 255, np.uint8), 1), (noise, None)):
        if blobs is not None:
            assert len(tqcvtools.label(patch)) == blobs
        try:
            result = tqcvtools.locate_crossing(patch)
        except tqcvtools.Error:
            continue
        assert all(math.isfinite(v) for v in result)


def test_an_image_too_large_to_label_is_refused_in_words_before_any_copy():
    # One value broadcast over 2**31 - 1 pixels: a copy would take 2 GiB, and labelling's planes
    # 30 GiB, which is refused first.
    wide = np.broadcast_to(np.uint8(255), (1, 2**31 - 1))
    needed = (wide.shape[0] + 2) * (wide.shape[1] + 2) * 5
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    if needed <= memory:
        pytest.skip(f"this machine has {memory / 2**30:.0f} GiB, enough to label the image")
    with pytest.raises(MemoryError, match=r"shape \(1, 2147483647\) needs 30.0 GiB of working "
                                          r"memory to label, more than this machine's"):
        tqcvtools.label(wide)


def _bad_input_files(folder):
    """The files of the bad-input table: a JPEG cut short, a PNG, a file that is no image, and a
    30 x 30 crossing."""
    crossing = np.zeros((30, 30), np.uint8)
    crossing[:15, :15] = crossing[15:, 15:] = 200
    tqcvtools.save_image(folder / "crossing.png", crossing)
    tqcvtools.save_image(folder / "whole.jpg", np.tile(np.arange(48, dtype=np.uint8), (40, 1)))
    whole = (folder / "whole.jpg").read_bytes()
    (folder / "cut.jpg").write_bytes(whole[: len(whole) // 2])
    (folder / "text.png").write_bytes(b"not an image")
    return crossing


# Bad input that both front ends pass to the library: each gives the library's reason, the same
# words through the tool and through Python (a setting named as each front end writes it: --win
# for the tool, win for Python).
SHARED_REASONS = [
    ("JPEG cut short",
     ["blobs", "{f}/cut.jpg"], lambda f, img: tqcvtools.load_image(f / "cut.jpg"),
     "cannot use '{f}/cut.jpg': its JPEG data is damaged or cut short (Premature end of JPEG "
     "file)"),
    ("more pixels than allowed",
     ["blobs", "{f}/whole.jpg", "--max-pixels", "1000"],
     lambda f, img: tqcvtools.load_image(f / "whole.jpg", max_pixels=1000),
     "'{f}/whole.jpg' is 48x40 pixels, more than the 1000 pixels allowed"),
    ("no image",
     ["target", "{f}/text.png"], lambda f, img: tqcvtools.load_image(f / "text.png"),
     "cannot decode '{f}/text.png' as an image"),
    ("window beyond the image",
     ["corners", "{f}/crossing.png", "--corner", "15,15", "--win", "31"],
     lambda f, img: tqcvtools.refine_board_corners(img, [[15, 15]], win=31),
     "win 31 needs an image of at least 35 pixels a side, the image is 30x30"),
    ("board window beyond the image",
     ["corners", "{f}/crossing.png", "--board", "3x3", "--win", "41"],
     lambda f, img: tqcvtools.detect_board(img, (3, 3), win=41),
     "win 41 needs an image of at least 45 pixels a side, the image is 30x30"),
]


@pytest.mark.parametrize("tool_args, call, reason", [c[1:] for c in SHARED_REASONS],
                         ids=[c[0] for c in SHARED_REASONS])
def test_the_tool_and_the_module_give_the_library_reason(tmp_path, tool, tool_args, call,
                                                         reason):
    crossing = _bad_input_files(tmp_path)
    reason = reason.format(f=tmp_path)
    with pytest.raises(ValueError) as raised:
        call(tmp_path, crossing)
    python_words = str(raised.value)
    done = tool.run(*[a.format(f=tmp_path) for a in tool_args])
    assert done.returncode == 1, done.stderr
    # The reason as the library words it, the setting's name aside.
    setting = "win " if reason.startswith("win ") else ""
    assert python_words.replace(setting, "", 1).endswith(reason[len(setting):]), python_words
    assert python_words.startswith(setting)
    tool_words = done.stderr.replace("--" + setting, "", 1) if setting else done.stderr
    assert reason[len(setting):] in tool_words, done.stderr
