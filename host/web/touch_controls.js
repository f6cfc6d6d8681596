// On-screen keys for a touch screen (and, behind the page's toggle, a mouse): each button gives
// the key event a keyboard's key gives, KeyboardEvent.code and .key, so that the host reads it
// through its own key table; one press per touch, none while it is held.
// The page's body names its buttons in data-touch: groups separated by ';', each a pad
// ('wasd' or 'arrows') or nothing, then ':' and the codes of the keys below it, separated by
// ','. Each group is one side: beside the picture in landscape, below it in portrait.
// Among the keys, 'Keyboard' is the button that raises the device's own keyboard for what the
// program asks to be typed (see kivoTypedText below); touched again, it gives the keys back to
// the picture with backToScreen.
function kivoTouchControls(body, before, press, backToScreen) {
  'use strict';

  // code: [key, label]; a letter is labelled as the key's cap has it, but on the player's pad in
  // the small letters the race reads.
  const kKeys = {
    KeyW: ['w', 'W'], KeyA: ['a', 'A'], KeyS: ['s', 'S'], KeyD: ['d', 'D'],
    ArrowUp: ['ArrowUp', '\u25b2'], ArrowDown: ['ArrowDown', '\u25bc'],
    ArrowLeft: ['ArrowLeft', '\u25c0'], ArrowRight: ['ArrowRight', '\u25b6'],
    Enter: ['Enter', 'Enter'], Escape: ['Escape', 'Esc'], Space: [' ', 'Space'],
    KeyY: ['y', 'Y'], KeyN: ['n', 'N'], KeyZ: ['z', 'Z'], KeyE: ['e', 'E'], KeyQ: ['q', 'Q'],
    Minus: ['-', '\u2212'], Equal: ['+', '+'], Backspace: ['Backspace', '\u232b'],
    PageUp: ['PageUp', 'PgUp'], PageDown: ['PageDown', 'PgDn'],
  };
  const kKeyboard = 'Keyboard';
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
    const label = code === kKeyboard ? 'Keyboard' : kKeys[code][1];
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
  const keyboardButton = controls.querySelector('button[data-code=' + kKeyboard + ']');
  const typed = keyboardButton ? kivoTypedText(controls, keyboardButton, press, pressKey,
    backToScreen) : null;

  function pressKey(code) {
    press(code, kKeys[code][0]);
  }

  function buttonOf(target) {
    const element = target && target.closest ? target.closest('button[data-code]') : null;
    return element && controls.contains(element) ? element : null;
  }

  function pressButton(target) {
    const element = buttonOf(target);
    if (element && element !== keyboardButton) pressKey(element.dataset.code);
  }

  // The page never scrolls, zooms or selects under a pad: every touch on the controls is theirs.
  controls.addEventListener('touchstart', function (event) {
    event.preventDefault();
    Array.from(event.changedTouches).forEach(function (touch) { pressButton(touch.target); });
  }, { passive: false });
  ['touchmove', 'touchcancel'].forEach(function (type) {
    controls.addEventListener(type, function (event) { event.preventDefault(); },
      { passive: false });
  });
  // The device's keyboard comes up only for a focus given as a touch ends (a touch that starts
  // is no user activation).
  controls.addEventListener('touchend', function (event) {
    event.preventDefault();
    if (typed && Array.from(event.changedTouches).some(function (touch) {
      return buttonOf(touch.target) === keyboardButton;
    })) typed.toggle();
  }, { passive: false });
  // A mouse (the toggle on a desktop): pressed, not clicked, as a key goes down; the focus stays.
  controls.addEventListener('mousedown', function (event) {
    event.preventDefault();
    if (event.button !== 0) return;
    if (typed && buttonOf(event.target) === keyboardButton) typed.toggle();
    else pressButton(event.target);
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
  return {
    toggle: toggle,
    shown: function () { return body.classList.contains('touch'); },
    // The text input, null on a page without the Keyboard button; typesThere tells the key
    // events whose text comes through it (the page leaves those to it).
    textInput: typed ? typed.input : null,
    typesThere: function (event) { return typed !== null && typed.typesThere(event); },
  };
}

// The device's keyboard for the Keyboard button: a text input on the page, seen by no one, takes
// what that keyboard types and hands it on as presses of keys, the characters typed as keys that
// type them (no code: no key's place is known), Backspace and Enter as those keys. A phone's
// keyboard gives no key events for its letters (keydown "Unidentified", keyCode 229), only input
// events, and a word being composed changes as it goes: what the input holds is compared with what
// was pressed already, and the input is emptied once nothing is being composed, so that it never
// holds more than a word.
function kivoTypedText(controls, button, press, pressKey, backToScreen) {
  'use strict';

  const kLineBreaks = new Set(['insertLineBreak', 'insertParagraph']);

  const input = document.createElement('input');
  input.id = 'touch-text';
  input.type = 'text';
  input.tabIndex = -1;
  input.setAttribute('inputmode', 'text');
  input.setAttribute('enterkeyhint', 'enter');
  input.setAttribute('aria-label', 'What the device\'s keyboard types for the program');
  ['autocomplete', 'autocorrect', 'autocapitalize'].forEach(function (name) {
    input.setAttribute(name, 'off');
  });
  input.spellcheck = false;
  controls.appendChild(input);
  button.setAttribute('aria-pressed', 'false');

  // What the input holds that has been pressed already.
  let pressed = '';
  let composing = false;

  function pressText(text) {
    Array.from(text).forEach(function (character) { press('', character); });
  }

  // The presses that turn what was pressed into what the input holds: Backspace for each
  // character that went, then those that came.
  function follow() {
    const now = Array.from(input.value);
    const before = Array.from(pressed);
    let same = 0;
    while (same < now.length && same < before.length && now[same] === before[same]) same += 1;
    for (let i = same; i < before.length; i += 1) pressKey('Backspace');
    pressText(now.slice(same).join(''));
    pressed = input.value;
  }

  function empty() {
    input.value = '';
    pressed = '';
  }

  input.addEventListener('compositionstart', function () { composing = true; });
  input.addEventListener('compositionend', function () {
    composing = false;
    follow();
    empty();
  });
  // Text typed outside a composition, Backspace and Enter are taken before they reach the input;
  // whatever the browser does not let the page take is followed once it is there.
  input.addEventListener('beforeinput', function (event) {
    if (composing || event.isComposing || !event.cancelable) return;
    if (event.inputType === 'insertText' && event.data) pressText(event.data);
    else if (event.inputType === 'deleteContentBackward') pressKey('Backspace');
    else if (kLineBreaks.has(event.inputType)) pressKey('Enter');
    else return;
    event.preventDefault();
  });
  input.addEventListener('input', function () {
    follow();
    if (!composing) empty();
  });
  input.addEventListener('focus', function () { button.setAttribute('aria-pressed', 'true'); });
  input.addEventListener('blur', function () {
    button.setAttribute('aria-pressed', 'false');
    composing = false;
    empty();
  });

  return {
    input: input,
    // Up, or down again with the focus back on the picture.
    toggle: function () {
      if (document.activeElement === input) backToScreen();
      else input.focus({ preventScroll: true });
    },
    // A key event of a composition, or of a key that says only that it types (a phone's letters).
    typesThere: function (event) {
      return event.isComposing || composing || event.keyCode === 229 ||
        event.key === 'Unidentified' || event.key === 'Process';
    },
  };
}
