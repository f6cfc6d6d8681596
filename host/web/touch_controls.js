// On-screen keys for a touch screen (and, behind the page's toggle, a mouse): each button gives
// the key event a keyboard's key gives, KeyboardEvent.code and .key, so that the host reads it
// through its own key table; one press per touch, none while it is held.
// The page's body names its buttons in data-touch: groups separated by ';', each a pad
// ('wasd' or 'arrows') or nothing, then ':' and the codes of the keys below it, separated by
// ','. Each group is one side: beside the picture in landscape, below it in portrait.
function kivoTouchControls(body, before, press) {
  'use strict';

  // code: [key, label]; a letter is labelled as the key's cap has it, but on the player's pad in
  // the small letters the race reads.
  const kKeys = {
    KeyW: ['w', 'W'], KeyA: ['a', 'A'], KeyS: ['s', 'S'], KeyD: ['d', 'D'],
    ArrowUp: ['ArrowUp', '\u25b2'], ArrowDown: ['ArrowDown', '\u25bc'],
    ArrowLeft: ['ArrowLeft', '\u25c0'], ArrowRight: ['ArrowRight', '\u25b6'],
    Enter: ['Enter', 'Enter'], Escape: ['Escape', 'Esc'], Space: [' ', 'Space'],
    KeyY: ['y', 'Y'], KeyN: ['n', 'N'], KeyZ: ['z', 'Z'], KeyE: ['e', 'E'], KeyQ: ['q', 'Q'],
    Minus: ['-', '\u2212'], Equal: ['+', '+'],
  };
  // up, left, right, down, in the pad's cells 2, 4, 6 and 8
  const kPads = {
    wasd: ['KeyW', 'KeyA', 'KeyD', 'KeyS'],
    arrows: ['ArrowUp', 'ArrowLeft', 'ArrowRight', 'ArrowDown'],
  };
  const kPadCells = ['up', 'left', 'right', 'down'];

  const spec = body.dataset.touch;
  if (!spec) return null;

  function button(code, className) {
    const element = document.createElement('button');
    element.type = 'button';
    element.tabIndex = -1;  // the keyboard stays on the screen
    element.className = className;
    element.dataset.code = code;
    const label = kKeys[code][1];
    element.textContent = className === 'touch-key' ? label : label.toLowerCase();
    return element;
  }

  const controls = document.createElement('div');
  controls.id = 'touch-controls';
  spec.split(';').forEach(function (group, number) {
    const [pad, keys] = group.split(':');
    const side = document.createElement('div');
    side.className = 'touch-side';
    side.id = 'touch-side-' + (number + 1);
    if (kPads[pad]) {
      const cells = document.createElement('div');
      cells.className = 'touch-pad';
      cells.id = 'touch-pad-' + pad;
      kPads[pad].forEach(function (code, i) {
        cells.appendChild(button(code, 'touch-' + kPadCells[i]));
      });
      side.appendChild(cells);
    }
    const row = document.createElement('div');
    row.className = 'touch-keys';
    row.id = 'touch-keys-' + (number + 1);
    (keys || '').split(',').filter(Boolean).forEach(function (code) {
      row.appendChild(button(code, 'touch-key'));
    });
    side.appendChild(row);
    controls.appendChild(side);
  });
  body.insertBefore(controls, before);

  function pressButton(target) {
    const element = target && target.closest ? target.closest('button[data-code]') : null;
    if (!element || !controls.contains(element)) return;
    press(element.dataset.code, kKeys[element.dataset.code][0]);
  }

  // The page never scrolls, zooms or selects under a pad: every touch on the controls is theirs.
  controls.addEventListener('touchstart', function (event) {
    event.preventDefault();
    Array.from(event.changedTouches).forEach(function (touch) { pressButton(touch.target); });
  }, { passive: false });
  ['touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    controls.addEventListener(type, function (event) { event.preventDefault(); },
      { passive: false });
  });
  // A mouse (the toggle on a desktop): pressed, not clicked, as a key goes down; the focus stays.
  controls.addEventListener('mousedown', function (event) {
    event.preventDefault();
    if (event.button === 0) pressButton(event.target);
  });
  controls.addEventListener('contextmenu', function (event) { event.preventDefault(); });

  // Shown by default where the main pointer is coarse (a finger); the toggle overrides that.
  const coarse = window.matchMedia('(pointer: coarse)');
  let chosen = null;
  function show(shown) {
    body.classList.toggle('touch', shown);
    toggle.setAttribute('aria-pressed', shown ? 'true' : 'false');
  }
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.id = 'touch-toggle';
  toggle.textContent = 'Touch controls';
  toggle.title = 'Show or hide the on-screen keys';
  toggle.addEventListener('click', function () {
    chosen = !body.classList.contains('touch');
    show(chosen);
  });
  coarse.addEventListener('change', function () {
    if (chosen === null) show(coarse.matches);
  });
  show(coarse.matches);
  return { toggle: toggle, shown: function () { return body.classList.contains('touch'); } };
}
