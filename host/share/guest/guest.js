// The share's guest page: the shared game's screen on a canvas, drawn as the browser host draws
// its own, its beeps, and this keyboard's key events and game controllers' events sent to the game,
// which reads them as player 2's (or nothing, to watch). Every message from the game is checked before it is used.
(function () {
  'use strict';

  const T = kivoTables;
  const kWidth = T.width;
  const kHeight = T.height;
  const kCells = kWidth * kHeight;
  const token = window.location.hash.slice(1);
  // The page's own addresses are relative: it is at / and /watch of a shared game, and at
  // /r/ROOM/ and /r/ROOM/watch of a relay.
  const path = window.location.pathname;
  const watching = path.endsWith('/watch');
  const directory = path.slice(0, path.lastIndexOf('/') + 1);
  // A connection that opened and dropped, or that the relay closed for a game not there now
  // (close code 1013), is tried again this often.
  const kRetryMilliseconds = 2000;
  const kTryAgainLater = 1013;
  const shownHeight = kivoShownHeight(kHeight);

  const area = document.getElementById('screen-area');
  const screen = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const retry = document.getElementById('retry');
  const source = document.createElement('canvas');
  source.width = kWidth;
  source.height = kHeight;
  const sourceContext = source.getContext('2d');
  const sourceImage = sourceContext.createImageData(kWidth, kHeight);
  // As the browser host shows its screen (host/web/screen_layout.js).
  const screenLayout = kivoScreen(area, screen, source, shownHeight);
  const cells = new Uint8Array(kCells);

  const state = {
    socket: null,
    everOpened: false,
    retryTimer: null,
    ended: false,
    seat: 0,
    messages: Promise.resolve(),
    pictures: 0,
  };

  function say(text, offerRetry) {
    statusLine.textContent = text;
    retry.hidden = !offerRetry;
  }

  // Colours and shows the rectangles of the picture that changed.
  function present(areas) {
    const rgba = sourceImage.data;
    areas.forEach(function (a) {
      for (let row = a.y; row < a.y + a.height; row += 1) {
        for (let cell = row * kWidth + a.x; cell < row * kWidth + a.x + a.width; cell += 1) {
          const colour = cells[cell] * 3;
          rgba[cell * 4] = T.palette[colour];
          rgba[cell * 4 + 1] = T.palette[colour + 1];
          rgba[cell * 4 + 2] = T.palette[colour + 2];
          rgba[cell * 4 + 3] = 255;
        }
      }
      sourceContext.putImageData(sourceImage, 0, 0, a.x, a.y, a.width, a.height);
      screenLayout.draw(a.x, a.y, a.width, a.height);
    });
    state.pictures += 1;
  }

  // A zlib stream's bytes, or null for one the browser cannot inflate.
  function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Response(stream).arrayBuffer().then(function (buffer) {
      return new Uint8Array(buffer);
    }, function () { return null; });
  }

  function applyScreen(bytes) {
    return inflate(bytes.subarray(1)).then(function (indices) {
      if (indices === null || indices.length !== kCells) return null;
      cells.set(indices);
      return [{ x: 0, y: 0, width: kWidth, height: kHeight }];
    });
  }

  // u8 count, count × (u16 x, y, width, height), then the rectangles' indices deflated together.
  function applyChanges(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length < 2) return Promise.resolve(null);
    const count = bytes[1];
    const areasEnd = 2 + count * 8;
    if (count === 0 || bytes.length <= areasEnd) return Promise.resolve(null);
    const areas = [];
    let total = 0;
    for (let i = 0; i < count; i += 1) {
      const at = 2 + i * 8;
      const a = { x: view.getUint16(at, true), y: view.getUint16(at + 2, true),
        width: view.getUint16(at + 4, true), height: view.getUint16(at + 6, true) };
      if (a.width === 0 || a.height === 0 || a.x + a.width > kWidth || a.y + a.height > kHeight)
        return Promise.resolve(null);
      areas.push(a);
      total += a.width * a.height;
    }
    return inflate(bytes.subarray(areasEnd)).then(function (indices) {
      if (indices === null || indices.length !== total) return null;
      let from = 0;
      areas.forEach(function (a) {
        for (let row = 0; row < a.height; row += 1) {
          cells.set(indices.subarray(from, from + a.width), (a.y + row) * kWidth + a.x);
          from += a.width;
        }
      });
      return areas;
    });
  }

  // The browser host's own beep (host/web/page_sound.js), as loud as it sounds there.
  const sound = kivoPageSound();
  const startAudio = sound.start;

  function beep(hertz, milliseconds) {
    if (hertz > 0 && milliseconds > 0) sound.beep(hertz, milliseconds, T.beepVolume);
  }

  function showStatus(seat, exitStatus) {
    state.seat = seat;
    if (seat === T.wire.playing) {
      say('Playing as player 2');
      announcePads();
    } else if (seat === T.wire.watching) {
      say('Watching');
    } else if (seat === T.wire.seatTaken) {
      say('Watching: another guest plays player 2');
    } else if (seat === T.wire.ended) {
      state.ended = true;
      say('The game has ended (status ' + exitStatus + ')');
    }
  }

  function handle(bytes) {
    if (bytes.length === 0) return Promise.resolve(false);
    const type = bytes[0];
    if (type === T.wire.screen || type === T.wire.changes) {
      const applied = type === T.wire.screen ? applyScreen(bytes) : applyChanges(bytes);
      return applied.then(function (areas) {
        if (areas !== null) present(areas);
        return areas !== null;
      });
    }
    if (type === T.wire.tone && bytes.length === 5) {
      beep(bytes[1] | (bytes[2] << 8), bytes[3] | (bytes[4] << 8));
    } else if (type === T.wire.status && bytes.length === 3) {
      showStatus(bytes[1], bytes[2]);
    } else if (type === T.wire.ping && bytes.length === 5) {
      send([T.wire.pong, bytes[1], bytes[2], bytes[3], bytes[4]]);
    } else {
      return Promise.resolve(false);
    }
    return Promise.resolve(true);
  }

  function send(bytes) {
    const socket = state.socket;
    if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(new Uint8Array(bytes));
  }

  function seated() {
    return !watching && state.seat === T.wire.playing && !state.ended;
  }

  // A key event as the browser host's page hands it to its program (host/web/page_keys.js): the
  // game reads it with the browser host's key rules. A name too long for a message goes empty:
  // no key the game reads has one.
  const encoder = new TextEncoder();
  function sendKeyEvent(code, key, flags) {
    if (!seated()) return;
    const codeBytes = encoder.encode(code);
    const keyBytes = encoder.encode(key);
    const fits = function (codeLength, keyLength) {
      return 3 + codeLength + keyLength <= T.maxGuestMessageBytes;
    };
    const sentCode = fits(codeBytes.length, 0) ? Array.from(codeBytes) : [];
    const sentKey = fits(sentCode.length, keyBytes.length) ? Array.from(keyBytes) : [];
    send([T.wire.keyEvent, flags, sentCode.length].concat(sentCode, sentKey));
  }

  function onKeyDown(event) {
    startAudio();
    if (event.target === retry) return;
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      if (!event.repeat) toggleFullscreen();
      event.preventDefault();
    } else if (!kivoIsAltKey(event) && !kivoKeyLeftToBrowser(event)) {
      event.preventDefault();
    }
    sendKeyEvent(event.code, event.key, kivoKeyEventFlags(event, true));
  }

  function onKeyUp(event) {
    if (kivoIsAltKey(event)) sendKeyEvent(event.code, event.key, kivoKeyEventFlags(event, false));
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (area.requestFullscreen) {
      area.requestFullscreen().catch(function () {});
    }
  }

  // Game controllers through the Gamepad API (host/web/page_gamepads.js), each event sent as it
  // comes: the game reads them with the browser host's controller map, this page's first
  // controller as the sharing machine's second. The controllers are read once an animation frame
  // and an axis is sent only when it moved, so each axis goes at most once a frame. A controller
  // or a button the wire cannot name (an index over 255) is left out.
  const pads = new Set();  // the browser's indices of the controllers connected

  function sendPadEvent(kind, pad, index, value) {
    if (!seated() || pad > 255 || index > 255) return;
    if (kind !== T.pad.axisMoved) {
      send(kind === T.pad.buttonDown ? [T.wire.padEvent, kind, pad, index]
        : [T.wire.padEvent, kind, pad]);
    } else if (Number.isFinite(value)) {
      const bytes = new Uint8Array(12);
      bytes.set([T.wire.padEvent, kind, pad, index]);
      new DataView(bytes.buffer).setFloat64(4, value, true);
      send(bytes);
    }
  }

  // The game hears of the controllers connected before the seat was taken once it is.
  function announcePads() {
    pads.forEach(function (pad) { sendPadEvent(T.pad.connected, pad, 0, 0); });
  }

  function onPad(event) {
    if (event.kind === 'connected') {
      pads.add(event.pad);
      sendPadEvent(T.pad.connected, event.pad, 0, 0);
    } else if (event.kind === 'disconnected') {
      pads.delete(event.pad);
      sendPadEvent(T.pad.disconnected, event.pad, 0, 0);
    } else if (event.kind === 'button') {
      startAudio();
      sendPadEvent(T.pad.buttonDown, event.pad, event.index, 0);
    } else if (event.kind === 'axis') {
      sendPadEvent(T.pad.axisMoved, event.pad, event.index, event.value);
    }
  }

  function connect() {
    clearTimeout(state.retryTimer);
    state.retryTimer = null;
    if (!state.everOpened) say('Connecting…');
    const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + window.location.host + directory +
      (watching ? 'watch?' : 'play?') + token);
    socket.binaryType = 'arraybuffer';
    state.socket = socket;
    socket.onopen = function () { state.everOpened = true; };
    socket.onmessage = function (event) {
      if (!(event.data instanceof ArrayBuffer)) return;
      const bytes = new Uint8Array(event.data);
      // One at a time and in order: a picture's changes lie on the picture before.
      state.messages = state.messages.then(function () { return handle(bytes); });
    };
    socket.onclose = function (event) {
      state.messages.then(function () {
        if (state.ended || state.socket !== socket) return;
        if (event.code === kTryAgainLater) {
          say('The game is not there now, trying again', true);
        } else if (state.everOpened) {
          say('The connection dropped, trying again', true);
        } else {
          say('The link is wrong, or the game is no longer shared', true);
          return;
        }
        state.retryTimer = setTimeout(connect, kRetryMilliseconds);
      });
    };
  }

  // A link pasted over this one differs only after the #, which loads no page by itself.
  window.addEventListener('hashchange', function () { window.location.reload(); });
  if (!/^[0-9a-f]{32}$/.test(token)) {
    say('The link is wrong: it lacks the part after # that the game printed');
    return;
  }
  retry.addEventListener('click', function () { connect(); screen.focus(); });
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', function () { sendKeyEvent('', '', kivoKeyFlags.focusLost); });
  window.addEventListener('resize', screenLayout.layOut);
  new ResizeObserver(screenLayout.layOut).observe(area);
  window.addEventListener('pointerdown', startAudio);
  screen.focus();
  screenLayout.layOut();
  kivoGamepads(onPad);
  connect();
  // Read-only, for tests: what the page shows and says.
  window.kivoGuest = Object.freeze({
    cells: function () { return Array.from(cells); },
    pictures: function () { return state.pictures; },
    status: function () { return statusLine.textContent; },
  });
}());
