# The README's Python examples run as a new user runs them: from the clone's top folder, on the
# bundled samples.
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).parents[2]


def example(marker):
    """The README's one Python example that holds the marker."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    examples = [e for e in re.findall(r"```python\n(.*?)```", readme, re.S) if marker in e]
    assert len(examples) == 1, marker
    return examples[0]


def test_readme_python_example_runs_on_the_bundled_samples(monkeypatch, capsys):
    pytest.importorskip("pandas")  # a skip that says so; make build installs it
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(example("import pandas"), "README.md", "exec"), scope)
    assert len(scope["table"]) > 0
    assert list(scope["table"].columns[:2]) == ["id", "area"]
    assert 0 <= scope["quality"] <= 1
    assert "pixel_count" in capsys.readouterr().out


def test_readme_dask_example_gives_the_whole_images_table(monkeypatch, capsys):
    pytest.importorskip("dask")
    import numpy as np
    import tqcvtools
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(example("tqcvtools.dask"), "README.md", "exec"), scope)
    grey = scope["grey"]
    whole = tqcvtools.label(grey, threshold=128)
    table = scope["table"].compute()
    assert len(table) == len(whole) > 0
    np.testing.assert_array_equal(table["perimeter"], whole.table(["perimeter"])["perimeter"])
    np.testing.assert_array_equal(scope["labels"].compute(),
                                  tqcvtools.label_image(grey, threshold=128)[0])
    assert len(scope["files"].compute()) == len(whole)
    assert "pixel_count" in capsys.readouterr().out


def test_readme_particle_example_gives_scikit_images_regions(monkeypatch):
    measure = pytest.importorskip("skimage.measure")
    filters = pytest.importorskip("skimage.filters")
    import numpy as np
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(example("fill_holes=True"), "README.md", "exec"), scope)
    grey, blobs, labels = scope["grey"], scope["blobs"], scope["labels"]
    np.testing.assert_array_equal(scope["levels"], filters.threshold_multiotsu(grey, 3))
    assert len(blobs) > 0 and labels.max() == len(blobs)
    theirs = measure.regionprops(labels)
    assert [r.area for r in theirs] == list(blobs.table(["pixel_count"])["pixel_count"])
    big = scope["big"]
    assert len(scope["crops"]) == len(big) > 0
    assert all(c.shape == b.mask.shape for c, b in zip(scope["crops"], big))
    assert len(scope["pixels"]) == big[0].pixel_count
