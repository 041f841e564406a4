"""The signal comparisons the plug-in tests rely on find real differences."""

import numpy as np
import pytest

from harness import audio


@pytest.mark.parametrize("lag", [0, 1, 256, 1000])
def test_offset_is_found_by_cross_correlation(lag):
    signal = audio.test_signal(4096, 2, seed=1)
    captured = np.zeros((4096 + 2048, 2), dtype=np.float32)
    captured[lag:lag + 4096] = signal
    found, correlation = audio.find_offset(signal, captured)
    assert found == lag
    assert correlation == pytest.approx(1.0, abs=1e-6)
    assert audio.aligned_error(signal, captured, lag) == 0.0
    assert audio.mismatched_blocks(signal, captured, lag, 256) == []


def test_faults_are_caught_block_by_block():
    signal = audio.test_signal(2048, 1, seed=3)[:, 0]
    cases = {
        "one block lost": (np.concatenate([signal[:512], signal[768:], np.zeros(256)]),
                           list(range(2, 8))),
        "one sample wrong": (np.where(np.arange(2048) == 1500, 0.0, signal), [5]),
        "gain change": (signal * 0.99, list(range(8))),
        "cut short": (signal[:1800], [7]),
    }
    for name, (captured, expected) in cases.items():
        assert audio.mismatched_blocks(signal, captured, 0, 256) == expected, name


def test_level_checks_catch_noise_and_non_finite_samples():
    silent = np.zeros((1024, 2), dtype=np.float32)
    assert audio.peak_level(silent) == 0.0
    noisy = silent.copy()
    noisy[100, 1] = 1e-3
    assert audio.peak_level(noisy) == pytest.approx(1e-3)
    for bad in (np.nan, np.inf):
        broken = silent.copy()
        broken[5, 0] = bad
        assert audio.peak_level(broken) == float("inf")
