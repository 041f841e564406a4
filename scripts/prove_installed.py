#!/usr/bin/python3
"""Proves the installed plug-ins work: lv2info finds both installed LV2 bundles,
the VST3 binaries are in place (and, given the check host, load and process a
tone), each LV2 plug-in processes audio in jalv on a private JACK dummy server
(the Sender returns a tone unchanged, the Receiver stays finite and silent), and
the installed helper starts and quits cleanly under a private Xvfb display.
Prints one PASS/FAIL line per check; exits 1 on any failure.

Usage: prove_installed.py [--lv2-dir DIR] [--vst3-dir DIR] [--seconds N] [--no-vst3]
                          [--check-host PATH] [--helper PATH]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import audio, plugins  # noqa: E402
from harness.jack import JackServer  # noqa: E402
from harness.jalv import JalvHost  # noqa: E402
from harness import procs  # noqa: E402

PLUGINS = ((plugins.SENDER_URI, "Tessane Sender"), (plugins.RECEIVER_URI, "Tessane Receiver"))
RATE, PERIOD = 48000, 256


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, name, ok, detail=""):
        if not ok:
            self.failures += 1
        print("%s  %s%s" % ("PASS" if ok else "FAIL", name, (": " + detail) if detail else ""),
              flush=True)
        return ok


def check_lv2info(report, lv2_dir):
    env = dict(os.environ, LV2_PATH=lv2_dir)
    for uri, product in PLUGINS:
        try:
            result = subprocess.run(["lv2info", uri], env=env, capture_output=True,
                                    text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as error:
            report.check("lv2info %s" % product, False, str(error))
            continue
        bundle = next((line.split(None, 1)[1] for line in result.stdout.splitlines()
                       if line.strip().startswith("Bundle:")), "")
        ok = result.returncode == 0 and "Tessane" in bundle
        report.check("lv2info %s" % product, ok,
                     bundle.strip() if ok else (result.stderr.strip() or "not found in " + lv2_dir))


def check_vst3(report, vst3_dir):
    for _, product in PLUGINS:
        binary = os.path.join(vst3_dir, product + ".vst3", "Contents", "x86_64-linux",
                              product + ".so")
        try:
            with open(binary, "rb") as f:
                ok = f.read(4) == b"\x7fELF"
            detail = binary if ok else binary + " is not an ELF shared object"
        except OSError as error:
            ok, detail = False, str(error)
        report.check("VST3 %s installed" % product, ok, detail)


def run_check_host(check_host, *arguments):
    result = subprocess.run([check_host, *arguments], capture_output=True, text=True, timeout=120)
    return result.returncode, (result.stdout + result.stderr).strip()


def check_vst3_in_check_host(report, vst3_dir, check_host):
    """Loads each installed VST3 in our own offline host: the Sender must return a
    tone sample for sample, the Receiver must stay finite and silent."""
    with tempfile.TemporaryDirectory() as work:
        tone = os.path.join(work, "tone.wav")
        code, text = run_check_host(check_host, "--make-tone", tone, "--rate", str(RATE), "--seconds", "1")
        if not report.check("check host makes a test tone", code == 0, text.splitlines()[-1] if text else ""):
            return
        for _, product in PLUGINS:
            bundle = os.path.join(vst3_dir, product + ".vst3")
            out = os.path.join(work, product.replace(" ", "_") + ".wav")
            code, info = run_check_host(check_host, "--plugin", bundle, "--info")
            report.check("VST3 %s loads" % product, code == 0 and product in info,
                         "exit %d" % code if code else "")
            if product == "Tessane Sender":
                code, text = run_check_host(check_host, "--plugin", bundle, "--in", tone, "--out", out,
                                            "--rate", str(RATE), "--block", str(PERIOD))
                if code == 0:
                    code, text = run_check_host(check_host, "--compare", tone, out)
                report.check("VST3 %s returns the tone unchanged" % product, code == 0,
                             "" if code == 0 else "exit %d: %s" % (code, text[-200:]))
            else:
                code, text = run_check_host(check_host, "--plugin", bundle, "--out", out, "--rate", str(RATE),
                                            "--block", str(PERIOD), "--seconds", "1", "--max-abs", "0")
                report.check("VST3 %s output is finite and silent" % product, code == 0,
                             "" if code == 0 else "exit %d: %s" % (code, text[-200:]))


def check_helper(report, helper):
    """Starts the installed helper on a private Xvfb display, checks it is still
    running after a few seconds, then asks it to quit with SIGTERM."""
    name = "Tessane Helper"
    if not os.access(helper, os.X_OK):
        report.check(name + " installed", False, helper + " is not executable")
        return
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen",
                             "0", "1280x800x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    app = None
    try:
        with os.fdopen(read_end) as pipe:
            display = pipe.readline().strip()
        if not report.check("Xvfb display for the helper", display.isdigit(), ":" + display):
            return
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, DISPLAY=":" + display, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_RUNTIME_DIR=home)
            app = procs.start([helper], env=env)
            time.sleep(3.0)
            running = app.poll() is None
            report.check(name + " starts and keeps running", running,
                         "" if running else "exited with %r" % app.returncode)
            if running:
                code = procs.stop(app, timeout=10.0, first_signal=signal.SIGTERM)
                report.check(name + " quits cleanly on SIGTERM", code == 0, "exit code %r" % code)
    finally:
        procs.stop(app)
        procs.stop(xvfb)


def wire(rig, host):
    for source, sink in zip(rig.output_names, host.audio_inputs):
        rig.connect(source, sink)
    for source, sink in zip(host.audio_outputs, rig.input_names):
        rig.connect(source, sink)


def check_in_jalv(report, server, lv2_dir, uri, product, inputs, exercise):
    """Loads one installed plug-in in jalv, checks its ports (`inputs` audio
    inputs, 2 outputs), runs `exercise(host)` -> (check name, ok, detail) and
    checks that jalv exits cleanly."""
    name = product + " in jalv"
    host = JalvHost(uri, server, lv2_path=lv2_dir)
    try:
        host.start()
    except RuntimeError as error:
        report.check(name + " loads", False, str(error))
        return
    try:
        if report.check(name + " loads", len(host.audio_inputs) == inputs and len(host.audio_outputs) == 2,
                        "ports %s -> %s" % (host.audio_inputs, host.audio_outputs)):
            report.check(name + " " + exercise[0], *exercise[1](host))
    except (RuntimeError, TimeoutError) as error:
        report.check(name + " processes audio", False, str(error).strip().splitlines()[0])
    finally:
        code = host.stop()
        report.check(name + " exits cleanly", code == 0, "exit code %r" % code)


def check_sender(report, server, lv2_dir, seconds):
    def returns_the_tone(host):
        with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
            wire(rig, host)
            tone = audio.sine(int(seconds * RATE), 2, RATE, 997.0, amplitude=0.5)
            result = audio.check_passthrough(rig, tone, period=PERIOD, settle_frames=4 * PERIOD)
        return result["ok"], ("latency %(lag)d frames, correlation %(correlation).4f, differing blocks "
                              "%(bad)s, xruns %(xruns)d, runs %(attempts)d" % result)

    check_in_jalv(report, server, lv2_dir, plugins.SENDER_URI, "Tessane Sender", 2,
                  ("returns the tone unchanged", returns_the_tone))


def check_receiver(report, server, lv2_dir, seconds):
    def stays_silent(host):
        with audio.PlayCapture(server, outputs=len(host.audio_inputs), inputs=2) as rig:
            wire(rig, host)
            # Any inputs it has get noise: none of it may come out.
            noise = audio.test_signal(int(seconds * RATE), len(host.audio_inputs), seed=1)
            captured = rig.run(noise, len(noise))
        level = audio.peak_level(captured)
        return level < 1e-6, "peak %.3g" % level

    check_in_jalv(report, server, lv2_dir, plugins.RECEIVER_URI, "Tessane Receiver", 0,
                  ("output is finite and silent", stays_silent))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lv2-dir", default=plugins.installed_lv2_dir())
    parser.add_argument("--vst3-dir", default=plugins.installed_vst3_dir())
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--no-vst3", action="store_true", help="skip the VST3 presence check")
    parser.add_argument("--check-host", help="our offline plug-in host, to load the installed VST3s")
    parser.add_argument("--helper", help="the installed helper, to start under Xvfb")
    args = parser.parse_args(argv)
    if not 0.1 <= args.seconds <= 60:
        parser.error("--seconds must be within 0.1..60")

    report = Report()
    check_lv2info(report, args.lv2_dir)
    if not args.no_vst3:
        check_vst3(report, args.vst3_dir)
        if args.check_host:
            check_vst3_in_check_host(report, args.vst3_dir, args.check_host)
    server = JackServer(rate=RATE, period=PERIOD)
    try:
        server.start()
        report.check("JACK dummy server", True, "%s at %d Hz, %d frames" % (server.name, RATE, PERIOD))
        check_sender(report, server, args.lv2_dir, args.seconds)
        check_receiver(report, server, args.lv2_dir, args.seconds)
    except RuntimeError as error:
        report.check("JACK dummy server", False, str(error).strip().splitlines()[0])
    finally:
        server.stop()
    if args.helper:
        check_helper(report, args.helper)
    print("%s: %d check(s) failed" % ("FAIL" if report.failures else "PASS", report.failures))
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
