"""Measures a tune in a recording of the program's sound (signed 16-bit mono
samples, as SDL's disk audio driver writes them): splits it into tones and
silences, finds each tone's pitch by counting rising zero crossings, and
compares pitches and durations with the notes expected."""

import array
import sys

RATE = 44100
SAMPLES_PER_TICK = 2048 * RATE / 1193180  # about 75.69

# The reward scene's tune: (pitch in Hz, tone ticks, gap ticks) for each of
# its 25 notes, then the closing pause of 150 silent ticks.
REWARD_NOTES = (
    [(262, 262, 37), (330, 130, 18), (392, 130, 18)]
    + [(523, 64, 9)] * 8
    + [(587, 64, 9)] * 8
    + [(659, 262, 37), (587, 262, 37), (523, 130, 18), (523, 64, 9), (523, 31, 4), (523, 130, 18)]
)
REWARD_CLOSING_PAUSE = 150
REWARD_TOTAL_TICKS = 2915


def read_samples(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def stretches(samples, quiet=64, shortest_silence=16):
    """(start, end, sounding) runs covering the samples: silence is a run of
    at least `shortest_silence` samples below `quiet` (or one at either end);
    everything between silences is a tone."""
    n = len(samples)
    silences = []
    i = 0
    while i < n:
        if abs(samples[i]) >= quiet:
            i += 1
            continue
        j = i
        while j < n and abs(samples[j]) < quiet:
            j += 1
        if j - i >= shortest_silence or i == 0 or j == n:
            silences.append((i, j))
        i = j
    out = []
    pos = 0
    for a, b in silences:
        if a > pos:
            out.append((pos, a, True))
        out.append((a, b, False))
        pos = b
    if pos < n:
        out.append((pos, n, True))
    return out


def pitch(samples, start, end):
    rises = [k for k in range(start + 1, end) if samples[k - 1] < 0 <= samples[k]]
    if len(rises) < 2:
        return 0.0
    return (len(rises) - 1) * RATE / (rises[-1] - rises[0])


def check_tune(samples, notes=REWARD_NOTES, closing_pause=REWARD_CLOSING_PAUSE, ticks=1):
    """Returns (problems, report). Pitches must be within 1 Hz, each tone and
    gap within `ticks` ticks (one by default)."""
    problems = []
    runs = stretches(samples)
    sound = [r for r in runs if r[2]]
    if not sound:
        return ["no sound at all in the recording"], ""
    first = runs.index(sound[0])
    runs = runs[first:]
    worst_pitch = worst_ticks = 0.0
    onset = runs[0][0]
    last_tone_end = onset
    for i, (f, tone, gap) in enumerate(notes):
        k = 2 * i
        if k >= len(runs) or not runs[k][2]:
            problems.append(f"note {i + 1}: missing (the recording has only {len(sound)} tones)")
            break
        start, end, _ = runs[k]
        measured_f = pitch(samples, start, end)
        measured_tone = (end - start) / SAMPLES_PER_TICK
        worst_pitch = max(worst_pitch, abs(measured_f - f))
        worst_ticks = max(worst_ticks, abs(measured_tone - tone))
        if abs(measured_f - f) > 1:
            problems.append(f"note {i + 1}: pitch {measured_f:.2f} Hz, expected {f}")
        if abs(measured_tone - tone) > ticks:
            problems.append(f"note {i + 1}: tone of {measured_tone:.2f} ticks, expected {tone}")
        last_tone_end = end
        silence_after = gap + (closing_pause if i == len(notes) - 1 else 0)
        if k + 1 >= len(runs):
            problems.append(f"note {i + 1}: the recording ends during the tone")
            break
        s_start, s_end, _ = runs[k + 1]
        measured_gap = (s_end - s_start) / SAMPLES_PER_TICK
        if i == len(notes) - 1:
            # The closing silence: nothing may sound before it is over; the
            # recording itself may stop a little after.
            if k + 2 < len(runs) and measured_gap < silence_after - ticks:
                problems.append(f"after the last note: sound again after {measured_gap:.2f} ticks,"
                                f" expected {silence_after} of silence")
        else:
            worst_ticks = max(worst_ticks, abs(measured_gap - gap))
            if abs(measured_gap - gap) > ticks:
                problems.append(f"note {i + 1}: gap of {measured_gap:.2f} ticks, expected {gap}")
    expected_span = sum(t + g for _, t, g in notes) - notes[-1][2]
    span = (last_tone_end - onset) / SAMPLES_PER_TICK
    if abs(span - expected_span) > ticks:
        problems.append(f"first note to the end of the last tone: {span:.2f} ticks, expected {expected_span}")
    report = (f"{len(notes)} notes; worst pitch error {worst_pitch:.3f} Hz, worst duration error "
              f"{worst_ticks:.3f} ticks; first note to last tone's end {span:.2f} ticks "
              f"(+ {notes[-1][2] + closing_pause} of closing silence = {span + notes[-1][2] + closing_pause:.2f})")
    return problems, report
