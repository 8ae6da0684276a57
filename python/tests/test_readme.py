# The README's Python examples run as a new user runs them: from the clone's top folder, on the
# bundled samples.
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).parents[2]


def test_readme_python_example_runs_on_the_bundled_samples(monkeypatch, capsys):
    pytest.importorskip("pandas")  # a skip that says so; make build installs it
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    examples = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert len(examples) == 2
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(examples[0], "README.md", "exec"), scope)
    assert len(scope["table"]) > 0
    assert list(scope["table"].columns[:2]) == ["id", "area"]
    assert 0 <= scope["quality"] <= 1
    assert "pixel_count" in capsys.readouterr().out


def test_readme_dask_example_gives_the_whole_images_table(monkeypatch, capsys):
    pytest.importorskip("dask")
    import numpy as np
    import tqcvtools
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    example = re.findall(r"```python\n(.*?)```", readme, re.S)[1]
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(example, "README.md", "exec"), scope)
    grey = scope["grey"]
    whole = tqcvtools.label(grey, threshold=128)
    table = scope["table"].compute()
    assert len(table) == len(whole) > 0
    np.testing.assert_array_equal(table["perimeter"], whole.table(["perimeter"])["perimeter"])
    np.testing.assert_array_equal(scope["labels"].compute(),
                                  tqcvtools.label_image(grey, threshold=128)[0])
    assert len(scope["files"].compute()) == len(whole)
    assert "pixel_count" in capsys.readouterr().out
