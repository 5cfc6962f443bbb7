// The tone schedule and its sound: each entry the program's generator
// starts comes with its tick and that tick's time (the program's own tick
// arithmetic), and is scheduled in WebAudio at that time after the run's
// first tick.
(function (page) {
  'use strict';

  var audio = null, oscillator = null, gain = null;
  var runBase = null;  // {micros, time}: the audio time of the run's first tick

  // Browsers start sound only in answer to the user: the first key does it.
  page.startSound = function () {
    if (audio) {
      if (audio.state === 'suspended') audio.resume();
      return;
    }
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context();
      oscillator = audio.createOscillator();
      oscillator.type = 'square';
      gain = audio.createGain();
      gain.gain.value = 0;
      oscillator.connect(gain);
      gain.connect(audio.destination);
      oscillator.start();
    } catch (err) {
      audio = null;
    }
  };

  // A run of the generator starts at `firstTick`, due at `firstMicros` on
  // the program's clock.
  page.toneRun = function (firstTick, firstMicros) {
    page.runs.push(firstTick);
    // A little ahead of now: the ticks are run on the page's clock while
    // the program waits, up to 20 ms late.
    runBase = audio ? {micros: firstMicros, time: audio.currentTime + 0.1} : null;
  };

  // An entry starts at `tick` (due at `atMicros`) and lasts until the tick
  // due at `endMicros`.
  page.tone = function (tick, atMicros, endMicros, isTone, frequency, ticks) {
    page.schedule.push({tick: tick, kind: isTone ? 'tone' : 'gap', frequency: frequency, ticks: ticks,
      atMicros: atMicros, endMicros: endMicros});
    if (!runBase || !audio) return;
    var at = runBase.time + (atMicros - runBase.micros) / 1e6;
    var end = runBase.time + (endMicros - runBase.micros) / 1e6;
    if (isTone && frequency > 0) {
      oscillator.frequency.setValueAtTime(frequency, at);
      gain.gain.setValueAtTime(0.08, at);
    } else {
      gain.gain.setValueAtTime(0, at);
    }
    gain.gain.setValueAtTime(0, end);  // silence after it, unless the next entry follows at once
  };
})(modeltestPage);
