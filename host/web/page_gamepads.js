// Game controllers through the Gamepad API, for the browser host: what each controller does, as
// events for onEvent. { kind: 'connected' or 'disconnected', pad }, { kind: 'button', pad, index }
// for a button going down, { kind: 'axis', pad, index, value } for an axis that moved; pad is the
// browser's index of the controller, index the button's or axis's in the standard mapping. What
// the events mean is the host's own (its controller map); here they are only read.
// The controllers are read once an animation frame while one is connected, and not at all while
// none is, so that an idle page stays idle.
function kivoGamepads(onEvent) {
  'use strict';

  // By the browser's index: the buttons held and the axes' values last read.
  const known = new Map();
  let polling = false;

  function connect(pad) {
    if (!pad || known.has(pad.index)) return;
    // A controller comes into view with the press that woke it: nothing counts as held before.
    known.set(pad.index, { buttons: [], axes: [] });
    onEvent({ kind: 'connected', pad: pad.index });
  }

  function disconnect(index) {
    if (!known.delete(index)) return;
    onEvent({ kind: 'disconnected', pad: index });
  }

  function read(pad) {
    const before = known.get(pad.index);
    const buttons = Array.from(pad.buttons, function (button) { return !!button.pressed; });
    buttons.forEach(function (pressed, index) {
      if (pressed && !before.buttons[index]) onEvent({ kind: 'button', pad: pad.index, index: index });
    });
    const axes = Array.from(pad.axes, Number);
    axes.forEach(function (value, index) {
      if (value !== (before.axes[index] || 0))
        onEvent({ kind: 'axis', pad: pad.index, index: index, value: value });
    });
    before.buttons = buttons;
    before.axes = axes;
  }

  function connectedPads() {
    const pads = navigator.getGamepads ? Array.from(navigator.getGamepads()) : [];
    return pads.filter(function (pad) { return pad && pad.connected !== false; });
  }

  function poll() {
    const pads = connectedPads();
    const present = new Set();
    pads.forEach(function (pad) {
      connect(pad);
      present.add(pad.index);
      read(pad);
    });
    Array.from(known.keys()).forEach(function (index) {
      if (!present.has(index)) disconnect(index);
    });
    polling = known.size > 0;
    if (polling) window.requestAnimationFrame(poll);
  }

  function startPolling() {
    if (polling) return;
    polling = true;
    window.requestAnimationFrame(poll);
  }

  window.addEventListener('gamepadconnected', function (event) {
    connect(event.gamepad);
    startPolling();
  });
  window.addEventListener('gamepaddisconnected', function (event) {
    if (event.gamepad) disconnect(event.gamepad.index);
  });
  connectedPads().forEach(connect);
  if (known.size > 0) startPolling();
}
