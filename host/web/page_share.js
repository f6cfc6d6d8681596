// The game page's "Play with a friend": finding the relay, the host's WebSocket to it with its
// retries, and the panel with the guests' links. The rules of the share (the room, its messages,
// the links and what the status line says) are the program's, in host/web/page_share.cpp: the
// page only carries bytes between the socket and the program, in a bounded queue the program
// drains when it wakes, and never calls into the program from a socket's event.
//
// kivoPageShare(wakeProgram, focusScreen) gives null on a page without the button (the editor's).
function kivoPageShare(wakeProgram, focusScreen) {
  'use strict';

  const startButton = document.getElementById('share-start');
  const panel = document.getElementById('share-panel');
  if (!startButton || !panel) return null;
  const statusLine = document.getElementById('share-status');
  const stopButton = document.getElementById('share-stop');
  const links = {
    play: document.getElementById('share-play-link'),
    watch: document.getElementById('share-watch-link'),
  };

  // What the socket hands the program waits here; a relay that floods it past this is dropped
  // and tried again, as a lost one is.
  const kEventQueueLimit = 1024;
  // Where a site names the relay served beside it (tools/web_site.py writes it).
  const kRelayFile = 'relay.json';
  const kEvents = Object.freeze({ opened: 1, closed: 2, message: 3 });

  const state = {
    // What the page asks of the program: { start: RELAY } or { stop: true }, one at a time.
    request: null,
    events: [],
    socket: null,
    socketUrl: '',
    // The longest message the program takes from the relay, as it said when it started.
    maxMessageBytes: 0,
    opening: false,
    sharing: false,
    openedAt: 0,
    // The pauses between tries, as the program gives them when sharing starts (milliseconds):
    // the first, doubled up to the longest, and from the first again after a connection that
    // lasted.
    retry: { first: 0, longest: 0, lasting: 0 },
    retryMilliseconds: 0,
    retryTimer: 0,
  };

  function say(text) {
    statusLine.textContent = text;
  }

  function showPanel(shown) {
    panel.hidden = !shown;
    startButton.hidden = shown;
  }

  // The relay the page's address names (?relay=URL), else the one the site serves beside it
  // (relay.json: {"url": "http://HOST:PORT"}, or {"port": N} on this page's own host name), or
  // null.
  async function findRelay() {
    const asked = new URLSearchParams(window.location.search).get('relay');
    if (asked) return asked;
    let named;
    try {
      const response = await fetch(kRelayFile, { cache: 'no-store' });
      if (!response.ok) return null;
      named = await response.json();
    } catch (error) {
      return null;
    }
    if (named && typeof named.url === 'string' && named.url) return named.url;
    if (named && Number.isInteger(named.port) && named.port > 0 && named.port < 65536) {
      const host = window.location.hostname.includes(':')
        ? '[' + window.location.hostname + ']' : window.location.hostname;
      return window.location.protocol + '//' + host + ':' + named.port;
    }
    return null;
  }

  async function start() {
    if (state.opening || state.sharing) return;
    state.opening = true;
    startButton.disabled = true;
    const relay = await findRelay();
    startButton.disabled = false;
    state.opening = false;
    if (relay === null) {
      showPanel(true);
      links.play.value = '';
      links.watch.value = '';
      panel.classList.add('share-no-relay');
      say('Sharing needs a relay: open this page as kivo.html?relay=http://HOST:PORT, with ' +
        'the address of a kivo-relay that you and your friends reach (bash tools/web.sh ' +
        'starts one beside the site).');
      stopButton.textContent = 'Close';
      stopButton.focus();
      return;
    }
    state.request = { start: relay };
    wakeProgram();
  }

  function stop() {
    if (state.sharing) {
      state.sharing = false;
      state.request = { stop: true };
      closeSocket();
      state.events = [];
      wakeProgram();
    }
    panel.classList.remove('share-no-relay');
    stopButton.textContent = 'Stop sharing';
    showPanel(false);
    focusScreen();
  }

  function queueEvent(kind, bytes) {
    if (state.events.length >= kEventQueueLimit) {
      dropAndRetry();
      return;
    }
    state.events.push({ kind: kind, bytes: bytes || null });
    wakeProgram();
  }

  function closeSocket() {
    window.clearTimeout(state.retryTimer);
    state.retryTimer = 0;
    const socket = state.socket;
    state.socket = null;
    if (socket === null) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    socket.close();
  }

  function connect() {
    state.retryTimer = 0;
    let socket;
    try {
      socket = new WebSocket(state.socketUrl);
    } catch (error) {
      retryLater();
      return;
    }
    socket.binaryType = 'arraybuffer';
    state.socket = socket;
    socket.onopen = function () {
      state.openedAt = performance.now();
      queueEvent(kEvents.opened);
    };
    socket.onmessage = function (event) {
      if (!(event.data instanceof ArrayBuffer) || event.data.byteLength === 0 ||
        event.data.byteLength > state.maxMessageBytes) {
        dropAndRetry();
        return;
      }
      queueEvent(kEvents.message, new Uint8Array(event.data));
    };
    socket.onclose = lost;
    socket.onerror = lost;
  }

  function retryLater() {
    if (!state.sharing) return;
    state.retryTimer = window.setTimeout(connect, state.retryMilliseconds);
    state.retryMilliseconds = Math.min(2 * state.retryMilliseconds, state.retry.longest);
  }

  // The connection is gone: the program hears of it, and the page tries again later, the same
  // room with the same links.
  function lost() {
    if (state.socket === null) return;  // heard of already
    const wasOpen = state.openedAt > 0;
    if (wasOpen && performance.now() - state.openedAt >= state.retry.lasting)
      state.retryMilliseconds = state.retry.first;
    state.openedAt = 0;
    closeSocket();
    if (wasOpen) queueEvent(kEvents.closed);
    retryLater();
  }

  // Bytes lost would leave the program's view of the room wrong: the relay starts afresh.
  function dropAndRetry() {
    state.events = [];
    lost();
  }

  async function copy(input, button) {
    const text = input.value;
    try {
      await navigator.clipboard.writeText(text);
      button.textContent = 'Copied';
      window.setTimeout(function () { button.textContent = 'Copy'; }, 2000);
      focusScreen();
    } catch (error) {
      // No clipboard for this page (no permission, no secure context): the link selected, for
      // the player's own copy.
      input.focus();
      input.select();
      button.textContent = 'Copy (Ctrl+C)';
    }
  }

  startButton.addEventListener('click', start);
  stopButton.addEventListener('click', stop);
  Object.keys(links).forEach(function (name) {
    const button = document.getElementById('share-copy-' + name);
    button.addEventListener('click', function () { copy(links[name], button); });
  });

  return {
    // The program's side (host/web/host_web_library.js).
    takeRequest: function () {
      const request = state.request;
      state.request = null;
      return request;
    },
    takeEvent: function () { return state.events.length > 0 ? state.events.shift() : null; },
    hasWork: function () { return state.request !== null || state.events.length > 0; },
    // The program shares: the host's socket address, the guests' links, the longest message.
    started: function (socketUrl, playLink, watchLink, maxMessageBytes, retry) {
      state.sharing = true;
      state.socketUrl = socketUrl;
      state.maxMessageBytes = maxMessageBytes;
      state.retry = retry;
      state.retryMilliseconds = retry.first;
      state.openedAt = 0;
      links.play.value = playLink;
      links.watch.value = watchLink;
      panel.classList.remove('share-no-relay');
      showPanel(true);
      connect();
      // The keys are the game's again, as after any other control.
      focusScreen();
    },
    // The program cannot share (a relay address it does not take) or stops for good (the relay
    // refused the room): the reason stays on the panel, whose button closes it.
    refused: function (text) {
      state.sharing = false;
      closeSocket();
      state.events = [];
      links.play.value = '';
      links.watch.value = '';
      panel.classList.add('share-no-relay');
      showPanel(true);
      stopButton.textContent = 'Close';
      say(text);
    },
    say: say,
    send: function (bytes) {
      if (state.socket !== null && state.socket.readyState === WebSocket.OPEN)
        state.socket.send(bytes);
    },
    // A relay that broke the protocol: dropped and tried again.
    drop: dropAndRetry,
    get sharing() { return state.sharing; },
  };
}
