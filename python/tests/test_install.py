"""cmake --install: the package imports from the prefix and uses the prefix's library."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_installed_package_imports_from_its_prefix(tmp_path: pathlib.Path) -> None:
    build = os.environ.get("PLENVAR_BUILD_DIR") or str(ROOT / "build")
    for component in ("PlenvarClient2", "plenvar_python"):
        subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path), "--component", component],
                       check=True, capture_output=True)
    site = tmp_path / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "dist-packages"
    probe = (
        "import plenvar, pydoc\n"
        "print(plenvar.__file__)\n"
        "print(next(l.split()[-1] for l in open('/proc/self/maps') if 'libPlenvarClient2' in l))\n"
        "print(pydoc.render_doc(plenvar, renderer=pydoc.plaintext))\n"
    )
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1"}
    done = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    package, library, doc = done.stdout.split("\n", 2)
    assert package == str(site / "plenvar" / "__init__.py")
    assert pathlib.Path(library).resolve().parent == (tmp_path / "lib").resolve()
    assert (site / "plenvar" / "py.typed").exists()
    assert "class Client" in doc and "pull(self, name" in doc
