// How a page hands its key events over to the programs' key rules (host/web/browser_keys.cpp,
// which turns them into key presses): each event's code, key and these flags, the same bits as
// KeyEventFlag there. The browser host's page hands them to its program, the share's guest page
// sends them to the shared game. pad marks a game controller's event in the browser host's own
// queue (host/web/browser_gamepads.h reads it); the share takes no such event from a guest.
const kivoKeyFlags = Object.freeze({
  down: 1, repeat: 2, ctrl: 4, alt: 8, altGraph: 16, meta: 32, focusLost: 64, pad: 128,
});

function kivoKeyEventFlags(event, down) {
  'use strict';
  const F = kivoKeyFlags;
  return (down ? F.down : 0) | (event.repeat ? F.repeat : 0) | (event.ctrlKey ? F.ctrl : 0) |
    (event.altKey ? F.alt : 0) | (event.getModifierState('AltGraph') ? F.altGraph : 0) |
    (event.metaKey ? F.meta : 0);
}

// Only an Alt key's release matters: pressed and released alone it is a key press.
function kivoIsAltKey(event) {
  'use strict';
  return event.key === 'Alt' || event.key === 'AltGraph' || event.code.startsWith('Alt');
}

// Ctrl or Meta combinations and the function keys are the browser's, not the game's.
function kivoKeyLeftToBrowser(event) {
  'use strict';
  const control = (event.ctrlKey && !event.getModifierState('AltGraph')) || event.metaKey;
  return control || /^F\d+$/.test(event.key);
}
