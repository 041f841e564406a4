"""Feeding a known signal into JACK ports and capturing ports into numpy.

PlayCapture is an in-process JACK client: its output ports play a prepared
buffer while its input ports record, both counted from the same cycle, so the
offset between what was played and what came back is the chain's latency.
It also notes the wall-clock time of each of its cycles, so a test can tell a
machine that stalled from a glitch of the client under test (machine_stall).
"""

import collections
import threading
import time

import numpy as np

from . import stalls
from .jack import unique_name
from .report import retried


class PlayCapture:
    """A JACK client with outputs that play a buffer and inputs that record."""

    def __init__(self, server, outputs=2, inputs=2, name=None):
        self.server = server
        self.name = name or unique_name("kxrig")
        self.client = server.open_client(self.name)
        if self.client is None:
            raise RuntimeError("JACK server %s is not answering" % server.name)
        self.outports = [self.client.outports.register("out_%d" % (i + 1))
                         for i in range(outputs)]
        self.inports = [self.client.inports.register("in_%d" % (i + 1))
                        for i in range(inputs)]
        self._play = np.zeros((0, outputs), dtype=np.float32)
        self._capture = np.zeros((0, inputs), dtype=np.float32)
        self._position = 0
        self._armed = False
        self._done = threading.Event()
        self.xruns = 0
        # The longest wall-clock pause between two cycles in the last run (s).
        self.longest_pause = 0.0
        self.run_window = (0.0, 0.0)  # time.monotonic() from watch_before to the end
        self._cycle_times = collections.deque(maxlen=1 << 16)
        self._times_lock = threading.Lock()
        self.client.set_process_callback(self._process)
        self.client.set_xrun_callback(self._xrun)
        self.client.activate()

    @property
    def output_names(self):
        return [p.name for p in self.outports]

    @property
    def input_names(self):
        return [p.name for p in self.inports]

    def connect(self, source, destination):
        self.client.connect(source, destination)

    def _xrun(self, _delay):
        self.xruns += 1

    def _process(self, frames):
        with self._times_lock:
            self._cycle_times.append(time.monotonic())
        if not self._armed:
            for port in self.outports:
                port.get_array().fill(0.0)
            return
        start = self._position
        played = max(0, min(frames, len(self._play) - start))
        for channel, port in enumerate(self.outports):
            out = port.get_array()
            out[:played] = self._play[start:start + played, channel]
            out[played:] = 0.0
        recorded = max(0, min(frames, len(self._capture) - start))
        for channel, port in enumerate(self.inports):
            self._capture[start:start + recorded, channel] = port.get_array()[:recorded]
        self._position = start + frames
        if self._position >= len(self._capture):
            self._armed = False
            self._done.set()

    def run(self, signal, capture_frames, timeout=None, watch_before=0.0):
        """Plays signal (frames x outputs) and returns capture_frames x inputs recorded.

        Raises TimeoutError when the server stops running cycles; the xruns seen
        during the run are left in self.xruns, and the longest pause between
        two cycles from `watch_before` seconds before the run to its end in
        self.longest_pause (a stall just before the capture can still drain a
        buffer during it). With a `watch_before`, the processors are watched
        for stalls too (machine_stall).
        """
        watch_from = time.monotonic()
        if watch_before > 0.0:
            stalls.watch()  # started early enough to see a stall in the window
            time.sleep(watch_before)
        signal = np.asarray(signal, dtype=np.float32)
        if signal.ndim == 1:
            signal = signal[:, None]
        if signal.shape[1] != len(self.outports):
            raise ValueError("signal has %d channels, rig has %d outputs"
                             % (signal.shape[1], len(self.outports)))
        if timeout is None:
            timeout = 5.0 + 4.0 * capture_frames / self.server.rate
        self._play = np.ascontiguousarray(signal)
        self._capture = np.zeros((capture_frames, len(self.inports)), dtype=np.float32)
        self._position = 0
        self.xruns = 0
        self._done.clear()
        self._armed = True
        if not self._done.wait(timeout):
            self._armed = False
            raise TimeoutError("capture of %d frames did not finish in %.1f s"
                               % (capture_frames, timeout))
        self.longest_pause = self._longest_pause_since(watch_from)
        self.run_window = (watch_from, time.monotonic())
        return self._capture.copy()

    def _longest_pause_since(self, since):
        with self._times_lock:
            times = np.array(self._cycle_times)
        # The cycle before `since` too: a pause can span it.
        first = max(0, int(np.searchsorted(times, since)) - 1)
        return float(np.max(np.diff(times[first:]), initial=0.0))

    def close(self):
        self._armed = False
        try:
            self.client.deactivate()
        finally:
            self.client.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# A pause this long between two cycles of a 256-frame period (5.3 ms) is the
# machine stalling, not a client under test being slow.
STALL_SECONDS = 0.04


def machine_stall(rig, server_xruns=0):
    """What the machine did to the rig's last run, or None when every cycle ran
    on time and no processor stalled (harness.stalls) from `watch_before` to
    its end: the xruns seen (by the rig or, as `server_xruns`, in jackd's log),
    the longest pause between two cycles, and the processors' stalls."""
    xruns = max(rig.xruns, server_xruns)
    held = stalls.watch().stalls(*rig.run_window)
    if xruns == 0 and rig.longest_pause < STALL_SECONDS and not held:
        return None
    return "%d xruns, a %.0f ms pause, stalls %s" % (xruns, 1000.0 * rig.longest_pause, held)


def test_signal(frames, channels, seed, amplitude=0.5):
    """Seeded white noise, a different sequence per channel (catches swaps)."""
    rng = np.random.default_rng(seed)
    return (amplitude * rng.uniform(-1.0, 1.0, size=(frames, channels))).astype(np.float32)


test_signal.__test__ = False  # a helper, not a pytest test


def sine(frames, channels, rate, frequency, amplitude=0.5):
    t = np.arange(frames) / float(rate)
    tone = (amplitude * np.sin(2.0 * np.pi * frequency * t)).astype(np.float32)
    return np.repeat(tone[:, None], channels, axis=1)


def zero_crossing_frequency(signal, rate):
    """Frequency from the spacing of upward zero crossings (linear interpolation)."""
    at = upward_crossings(signal)
    if len(at) < 3:
        return 0.0
    return (len(at) - 1) * rate / (at[-1] - at[0])


def upward_crossings(signal):
    """Positions (fractional frames) of the upward zero crossings, by linear interpolation."""
    s = np.asarray(signal, dtype=np.float64)
    idx = np.nonzero((s[:-1] < 0) & (s[1:] >= 0))[0]
    return idx + s[idx] / (s[idx] - s[idx + 1])


def median_period_frequency(signal, rate):
    """Frequency from the median spacing of upward zero crossings.

    Unlike zero_crossing_frequency, a few dropped or silent stretches in the
    signal do not bias it: each gap spoils one spacing, not the average.
    """
    at = upward_crossings(signal)
    if len(at) < 3:
        return 0.0
    return rate / float(np.median(np.diff(at)))


def phase_breaks(signal, rate, frequency, tolerance=0.1):
    """Frame positions where a steady tone breaks: a spacing of upward zero
    crossings off the tone's period by more than `tolerance` of a period. A
    lost or skipped stretch of a few frames shows as one break."""
    at = upward_crossings(signal)
    period = rate / float(frequency)
    spacing = np.diff(at)
    return [int(at[i]) for i in np.nonzero(np.abs(spacing - period) > tolerance * period)[0]]


def find_offset(reference, captured):
    """The lag (frames) at which captured best matches reference, by cross-correlation.

    Uses the first channel; returns (lag, peak correlation normalised to 0..1).
    """
    ref = np.asarray(reference, dtype=np.float64)
    cap = np.asarray(captured, dtype=np.float64)
    ref = ref[:, 0] if ref.ndim == 2 else ref
    cap = cap[:, 0] if cap.ndim == 2 else cap
    size = 1
    while size < len(ref) + len(cap):
        size *= 2
    spectrum = np.fft.rfft(cap, size) * np.conj(np.fft.rfft(ref, size))
    correlation = np.fft.irfft(spectrum, size)[:len(cap)]
    lag = int(np.argmax(np.abs(correlation)))
    energy = np.sqrt(np.sum(ref ** 2) * np.sum(cap[lag:lag + len(ref)] ** 2))
    peak = float(abs(correlation[lag]) / energy) if energy > 0 else 0.0
    return lag, peak


def aligned_error(reference, captured, lag):
    """Largest absolute difference between reference and captured shifted by lag.

    Infinite when the capture ends before the whole reference came back.
    """
    reference = np.asarray(reference, dtype=np.float64)
    window = np.asarray(captured[lag:lag + len(reference)], dtype=np.float64)
    if window.shape != reference.shape:
        return float("inf")
    return float(np.max(np.abs(window - reference)))


def peak_level(captured):
    """Largest absolute sample; infinite if any sample is NaN or infinite."""
    captured = np.asarray(captured)
    if not np.all(np.isfinite(captured)):
        return float("inf")
    return float(np.max(np.abs(captured))) if captured.size else 0.0


def mismatched_blocks(reference, captured, lag, block, tolerance=1e-6):
    """Indices of the block-sized pieces where captured (shifted by lag) differs
    from reference by more than tolerance; a piece missing from the capture counts.

    On these machines JACK's dummy backend occasionally drops a cycle at an xrun:
    callers allow as many bad blocks as xruns were reported, and no more.
    """
    reference = np.asarray(reference, dtype=np.float64)
    bad = []
    for index, start in enumerate(range(0, len(reference), block)):
        ref = reference[start:start + block]
        got = np.asarray(captured[lag + start:lag + start + len(ref)], dtype=np.float64)
        if got.shape != ref.shape or not np.all(np.abs(got - ref) <= tolerance):
            bad.append(index)
    return bad


def check_passthrough(rig, signal, *, period, attempts=3, settle_frames=None):
    """Plays signal through whatever the rig is wired to and checks every channel
    comes back sample-exact after one common delay.

    Blocks lost at xruns are discounted: a run passes when no more blocks differ
    than xruns were seen (by the rig or in jackd's log). A loaded machine may
    drop more cycles than it reports, so a failing run is repeated, up to
    `attempts` runs; a real fault (gain, swap, silence) fails every one.
    Returns a dict: ok, lag, correlation, bad (per channel), xruns, attempts.
    """
    signal = np.asarray(signal, dtype=np.float32)
    server = rig.server
    if settle_frames:
        rig.run(np.zeros((settle_frames, signal.shape[1]), dtype=np.float32), settle_frames)
    result = {}
    for attempt in range(1, attempts + 1):
        logged_before = server.xrun_count()
        captured = rig.run(signal, len(signal) + 16 * period)
        xruns = max(rig.xruns, server.xrun_count() - logged_before)
        lag, correlation = find_offset(signal, captured)
        bad = [len(mismatched_blocks(signal[:, c], captured[:, c], lag, period))
               for c in range(signal.shape[1])]
        ok = correlation > 0.5 and lag <= 8 * period and max(bad) <= xruns
        result = dict(ok=ok, lag=lag, correlation=correlation, bad=bad, xruns=xruns,
                      attempts=attempt)
        if ok:
            break
    retried("passthrough through %s" % getattr(rig, "name", "rig"), result["attempts"],
            "earlier runs differed in more blocks than xruns")
    return result
