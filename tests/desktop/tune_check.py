#!/usr/bin/env python3
"""Plays the reward scene's tune through the desktop platform's tone
generator into SDL's disk audio driver and measures the recording: every
pitch within 1 Hz, every tone and gap within one tick, 2915 ticks in all.
Then plays it with no usable sound: one line on stderr, and the tune still
takes its time (the generator ticks without a device)."""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tune_analysis  # noqa: E402
from desktop_harness import without_leak_checks  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--recorder", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    raw = os.path.join(args.work, "tune.raw")
    if os.path.exists(raw):
        os.remove(raw)
    entries = []
    for f, tone, gap in tune_analysis.REWARD_NOTES:
        entries += [f"t,{f},{tone}", f"g,{gap}"]
    entries.append(f"t,0,{tune_analysis.REWARD_CLOSING_PAUSE}")
    assert len(entries) == 51
    assert sum(int(e.split(",")[-1]) for e in entries) == tune_analysis.REWARD_TOTAL_TICKS
    env = without_leak_checks(dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw))
    env.pop("DISPLAY", None)
    run = subprocess.run([args.recorder] + entries, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        print(f"tone_recorder failed with status {run.returncode}:\n{run.stderr}")
        return 1
    samples = tune_analysis.read_samples(raw)
    print(f"recorded {len(samples)} samples ({len(samples) / tune_analysis.RATE:.2f} s)")
    problems, report = tune_analysis.check_tune(samples)
    print(report)

    env = without_leak_checks(dict(os.environ, SDL_AUDIODRIVER="no-such-driver"))
    env.pop("DISPLAY", None)
    started = time.monotonic()
    run = subprocess.run([args.recorder] + entries, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    took = time.monotonic() - started
    tune_seconds = tune_analysis.REWARD_TOTAL_TICKS * 2048 / 1193180
    lines = run.stderr.splitlines()
    print(f"without sound: status {run.returncode} after {took:.2f} s (the tune lasts {tune_seconds:.2f} s);"
          f" stderr {lines}")
    if run.returncode != 0:
        problems.append(f"without sound the recorder ended with status {run.returncode}")
    if len(lines) != 1 or not lines[0].startswith("modeltest: no sound"):
        problems.append(f"without sound stderr should be one 'modeltest: no sound' line, not {lines}")
    if not tune_seconds <= took < tune_seconds + 5:
        problems.append(f"without sound the tune took {took:.2f} s")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
