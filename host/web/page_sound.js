// The beep on a page, for the browser host and the share's guest page alike: a square wave through
// Web Audio, which a browser lets sound only once the page has had a key or a click (start), and
// which rests between beeps, since a running AudioContext keeps a thread busy even in silence.
function kivoPageSound() {
  'use strict';
  const sound = { audio: null, beepEnd: 0, restTimer: 0 };

  function resting() {
    const audio = sound.audio;
    window.clearTimeout(sound.restTimer);
    const left = Math.max(0, sound.beepEnd - audio.currentTime);
    sound.restTimer = window.setTimeout(function () {
      if (audio.state === 'running' && audio.currentTime >= sound.beepEnd) audio.suspend();
    }, left * 1000 + 500);
  }

  function start() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (sound.audio !== null || AudioContextClass === undefined) return;
    try {
      sound.audio = new AudioContextClass();
    } catch (error) {
      return;  // no sound, as where there is no sound device
    }
    resting();
  }

  function beep(hertz, milliseconds, volume) {
    const audio = sound.audio;
    if (audio === null || audio.state === 'closed') return;
    if (audio.state === 'suspended') audio.resume();
    const length = milliseconds / 1000;
    const now = audio.currentTime;
    // Beeps faster than they sound would pile up and lag behind the program.
    if (sound.beepEnd - now > 2 * length) return;
    const begin = Math.max(now, sound.beepEnd);
    const oscillator = audio.createOscillator();
    oscillator.type = 'square';
    oscillator.frequency.value = hertz;
    const gain = audio.createGain();
    gain.gain.value = volume;
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(begin);
    oscillator.stop(begin + length);
    sound.beepEnd = begin + length;
    resting();
  }

  return { start: start, beep: beep };
}
