# The README's Python example runs as a new user runs it: from the clone's top folder, on the
# bundled samples.
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).parents[2]


def test_readme_python_example_runs_on_the_bundled_samples(monkeypatch, capsys):
    pytest.importorskip("pandas")  # a skip that says so; make build installs it
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    examples = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert len(examples) == 1
    monkeypatch.chdir(ROOT)
    scope = {}
    exec(compile(examples[0], "README.md", "exec"), scope)
    assert len(scope["table"]) > 0
    assert list(scope["table"].columns[:2]) == ["id", "area"]
    assert 0 <= scope["quality"] <= 1
    assert "pixel_count" in capsys.readouterr().out
