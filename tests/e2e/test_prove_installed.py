"""scripts/prove_installed.py passes on a correct install and names what is
missing from a broken one. The install is simulated in a temporary folder."""

import os
import shutil
import subprocess

import pytest

from harness import plugins

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "scripts", "prove_installed.py")


def prove(lv2_dir, vst3_dir):
    return subprocess.run(["/usr/bin/python3", SCRIPT, "--lv2-dir", str(lv2_dir),
                           "--vst3-dir", str(vst3_dir), "--seconds", "1"],
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def install(build_dir, lv2_bundles, tmp_path):
    lv2_dir, vst3_dir = tmp_path / "lv2", tmp_path / "vst3"
    for uri, bundle in lv2_bundles.items():
        shutil.copytree(bundle, lv2_dir / os.path.basename(bundle))
        vst3 = plugins.built_bundle(build_dir, uri, "VST3")
        assert vst3 is not None, "VST3 bundle of %s not built" % uri
        shutil.copytree(vst3, vst3_dir / os.path.basename(vst3))
    return lv2_dir, vst3_dir


def test_a_complete_install_passes_every_check(install):
    result = prove(*install)
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    assert all(line.startswith("PASS") for line in lines), result.stdout
    assert any("returns the tone unchanged" in line for line in lines)
    assert any("finite and silent" in line for line in lines)


def test_a_missing_receiver_fails_and_says_which(install):
    lv2_dir, vst3_dir = install
    shutil.rmtree(lv2_dir / "Tessane Receiver.lv2")
    result = prove(lv2_dir, vst3_dir)
    assert result.returncode == 1
    failed = [line for line in result.stdout.splitlines() if line.startswith("FAIL")]
    assert any("lv2info Tessane Receiver" in line for line in failed)
    assert any("Tessane Receiver in jalv loads" in line for line in failed)
    assert not any("Sender" in line for line in failed), result.stdout
