// The browser host's page side, run before the program starts: the screen canvases and their
// layout, the key queue (the keyboard's keys, the touch controls' and the game controllers'),
// waking the program, the pause and the program's clock, the beep, the game directory kept in
// IndexedDB with what the page says of its storage and the download and upload controls, the
// service worker that keeps the site for offline use, the end of the run and the read-only test
// hook window.kivoHost.
Module.kivoWeb = (function () {
  'use strict';

  const kWidth = 320;
  const kHeight = 200;
  const kGameDir = '/kivo';
  // Beyond this the program is not reading keys; its own queue holds 15 anyway.
  const kKeyQueueLimit = 64;
  // The kinds of a game controller's event (kivoKeyFlags.pad), as host/web/browser_gamepads.h
  // names them for host_web.cpp.
  const kPadKinds = { connected: 1, disconnected: 2, button: 3, axis: 4, followed: 5 };
  // The keys that steer a page (scrolling, back, quick find) and that the programs read.
  const kPageKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp',
    'PageDown', 'Home', 'End', 'Space', 'Backspace', 'Tab', 'Enter', 'NumpadEnter', 'Slash',
    'Quote', 'Escape']);

  const params = new URLSearchParams(window.location.search);
  const shownHeight = kivoShownHeight(kHeight);
  if (params.has('args')) Module.arguments = params.get('args').split(' ').filter(Boolean);

  const area = document.getElementById('screen-area');
  // The picture as host/web/screen_layout.js shows it; a present redraws only the areas that
  // changed.
  const screen = document.getElementById('screen');
  const source = document.getElementById('screen-source');
  const sourceContext = source.getContext('2d');
  const screenLayout = kivoScreen(area, screen, source, shownHeight);
  const layOutScreen = screenLayout.layOut;
  const drawScreen = screenLayout.draw;
  // The program's picture in its memory, seen as an image; made again when that memory grows.
  let sourceImage = null;

  const state = {
    keys: [],
    sleeper: null,
    frameDue: true,
    pauses: 0,
    presents: 0,
    waitingForKey: false,
    ended: false,
    exitStatus: null,
    // The program is held while an upload that starts it again is stored: it is not woken (the
    // wake-up due waits in heldWakeUp), so that it writes nothing over the upload meanwhile.
    held: false,
    heldWakeUp: null,
    // The uploads stored in IndexedDB, by name, in order.
    keptUploads: [],
  };

  // What a sleep of the program ends with, as host_web.cpp reads it: its time is up or a key or
  // frame came (0), or only the share has news for it (1), even while the page is paused (2),
  // when the program's own time stands still.
  const kWokeForShare = 1;
  const kWokeForShareWhilePaused = 2;

  function shareWakeReason() {
    return pause.active ? kWokeForShareWhilePaused : kWokeForShare;
  }

  // A wake-up of the program, held back while the program is held.
  function resumer(wakeUp) {
    return function (value) {
      if (state.held) state.heldWakeUp = function () { wakeUp(value); };
      else wakeUp(value);
    };
  }

  function holdProgram() {
    state.held = true;
  }

  function releaseProgram() {
    state.held = false;
    const wakeUp = state.heldWakeUp;
    state.heldWakeUp = null;
    if (wakeUp !== null) wakeUp();
  }

  // The pause: while the page is hidden or has lost the focus, until a key, the program's clock
  // stands still and the program is not woken, as on the window host. The key that ends it is
  // not the program's.
  const pause = {
    active: false,
    since: 0,
    // Milliseconds paused before the current pause.
    total: 0,
    notice: null,
  };

  // The program's monotonic clock, in milliseconds: the page's, less the time paused.
  function now() {
    return (pause.active ? pause.since : performance.now()) - pause.total;
  }

  // The time of day the program reads, in milliseconds since the epoch: standing still as well.
  function timeOfDay() {
    return Date.now() - (performance.now() - now());
  }

  function startPause() {
    if (pause.active || state.ended) return;
    pause.active = true;
    pause.since = performance.now();
    if (pause.notice === null) {
      pause.notice = document.createElement('div');
      pause.notice.id = 'paused';
      pause.notice.setAttribute('role', 'status');
      pause.notice.textContent = 'Paused: press a key';
      area.appendChild(pause.notice);
    }
    pause.notice.hidden = false;
  }

  function endPause() {
    if (!pause.active) return;
    pause.active = false;
    pause.total += performance.now() - pause.since;
    pause.notice.hidden = true;
    // Woken whatever it waits for: it finds its clock where it left it and sleeps on.
    if (state.sleeper !== null) state.sleeper.finish();
  }

  function wakeForShare() {
    if (state.sleeper !== null) state.sleeper.shareWork();
  }

  function wake(reason) {
    const sleeper = state.sleeper;
    if (sleeper !== null && sleeper[reason]) sleeper.finish();
  }

  function askForFrame() {
    state.frameDue = false;
    window.requestAnimationFrame(function () {
      state.frameDue = true;
      wake('onFrame');
    });
  }

  // rgba: the whole picture; areas: the rectangles that changed, four numbers each (left, top,
  // width, height).
  function present(rgba, areas) {
    if (sourceImage === null || sourceImage.data.buffer !== rgba.buffer) {
      sourceImage = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset,
        rgba.length), kWidth, kHeight);
    }
    for (let i = 0; i + 3 < areas.length; i += 4) {
      sourceContext.putImageData(sourceImage, 0, 0, areas[i], areas[i + 1], areas[i + 2],
        areas[i + 3]);
      drawScreen(areas[i], areas[i + 1], areas[i + 2], areas[i + 3]);
    }
    state.presents += 1;
    askForFrame();
  }

  function sleep(milliseconds, onKey, onFrame, wakeUp) {
    if (!pause.active && ((onKey && state.keys.length > 0) || (onFrame && state.frameDue))) {
      wakeUp(0);
      return;
    }
    if (share !== null && share.hasWork()) {
      wakeUp(shareWakeReason());
      return;
    }
    let timer = 0;
    const sleeper = {
      onKey: onKey,
      onFrame: onFrame,
      finish: function () {
        if (state.sleeper !== sleeper || pause.active) return;
        state.sleeper = null;
        window.clearTimeout(timer);
        wakeUp(0);
      },
      shareWork: function () {
        if (state.sleeper !== sleeper) return;
        state.sleeper = null;
        window.clearTimeout(timer);
        wakeUp(shareWakeReason());
      },
    };
    state.sleeper = sleeper;
    timer = window.setTimeout(sleeper.finish, milliseconds);
  }

  function queueKey(code, key, flags, pad) {
    if (state.keys.length >= kKeyQueueLimit) return;
    state.keys.push({ code: code, key: key, flags: flags, pad: pad || null });
    wake('onKey');
  }

  // Keys that never end a pause: the modifiers, which come back held with the focus.
  const kModifierKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock',
    'NumLock', 'ScrollLock', 'Fn', 'OS']);

  function resumesPause(event) {
    return !event.repeat && !kModifierKeys.has(event.key) && !kivoKeyLeftToBrowser(event) &&
      !(event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter'));
  }

  // A touch control pressed: the key a keyboard's key gives, going down.
  function pressTouchKey(code, key) {
    // As a keyboard's key, nothing while the program is held for an upload.
    if (state.ended || state.held) return;
    startAudio();
    if (pause.active) endPause();
    else queueKey(code, key, kivoKeyFlags.down);
  }

  // A game controller's event, as host/web/page_gamepads.js reads it: the host maps it. While
  // paused a button going down only ends the pause, and the sticks are followed without a press.
  // While the program is held for an upload a button is nothing, as a keyboard's key is, and the
  // sticks are followed too: the program may be released again (a file not kept), and then knows
  // its controllers and where their sticks are.
  function onGamepad(event) {
    if (state.ended) return;
    let kind = kPadKinds[event.kind];
    if (event.kind === 'button') {
      if (state.held) return;
      startAudio();
      if (pause.active) {
        endPause();
        return;
      }
    } else if (event.kind === 'axis' && (pause.active || state.held)) {
      kind = kPadKinds.followed;
    }
    queueKey('', '', kivoKeyFlags.pad, [kind, event.pad, event.index || 0, event.value || 0]);
  }

  function isFormControl(target) {
    return target instanceof HTMLInputElement || target instanceof HTMLSelectElement ||
      target instanceof HTMLButtonElement || target instanceof HTMLTextAreaElement;
  }

  function onKeyDown(event) {
    if (state.ended || state.held) return;
    // In the touch controls' text input a key that types goes on as the text it types; any other
    // key (a keyboard's) is the program's, as on the screen, and types nothing there.
    if (touchControls && event.target === touchControls.textInput) {
      if (touchControls.typesThere(event)) return;
    } else if (isFormControl(event.target)) {
      return;
    }
    startAudio();
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      if (!event.repeat) toggleFullscreen();
      event.preventDefault();
    }
    // As host/web/page_keys.js hands key events over; while paused, a key only ends the pause.
    if (pause.active) {
      if (resumesPause(event)) endPause();
    } else {
      queueKey(event.code, event.key, kivoKeyEventFlags(event, true));
    }
    if (kivoKeyLeftToBrowser(event)) return;
    if (kPageKeys.has(event.code) || event.key.length === 1) event.preventDefault();
  }

  function onKeyUp(event) {
    if (pause.active) return;
    if (kivoIsAltKey(event)) queueKey(event.code, event.key, kivoKeyEventFlags(event, false));
  }

  const sound = kivoPageSound();
  const startAudio = sound.start;
  const beep = sound.beep;

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (area.requestFullscreen) area.requestFullscreen();
  }

  function focusScreen() {
    screen.focus({ preventScroll: true });
  }

  // The game directory: plain memory while the page runs, kept in IndexedDB one file at a time.
  // Each file the program puts in place is stored on its own, so that two pages (the game beside
  // the editor) never store a whole directory over the files the other one saved. The records are
  // laid out as earlier versions of this page kept them (one database named after the directory,
  // one record per file keyed by its path, with a timestamp index), so that their saves are found.

  const kDatabaseVersion = 21;
  const kFileStore = 'FILE_DATA';

  const storage = {
    database: null,
    // Why there is no database, as a clause: the files then last as long as the page.
    missing: '',
  };

  function gamePath(name) {
    return kGameDir + '/' + name;
  }

  // The page keeps the files directly in the game directory, and no others.
  function isKeptPath(path) {
    return typeof path === 'string' && path.startsWith(kGameDir + '/') &&
      !path.substring(kGameDir.length + 1).includes('/');
  }

  function baseName(path) {
    return path.substring(path.lastIndexOf('/') + 1);
  }

  function describe(error) {
    if (!error) return 'no reason given';
    const text = error.name ? error.name + ': ' + error.message : String(error);
    return text.replace(/\.$/, '');
  }

  function gameFiles() {
    try {
      return FS.readdir(kGameDir).filter(function (name) {
        return name !== '.' && name !== '..';
      }).sort();
    } catch (error) {
      return [];
    }
  }

  function openDatabase(done) {
    const factory = window.indexedDB;
    if (!factory) {
      done(null, 'this browser gives the page no storage (no IndexedDB)');
      return;
    }
    let request;
    try {
      request = factory.open(kGameDir, kDatabaseVersion);
    } catch (error) {
      done(null, "the browser's storage could not be opened (" + describe(error) + ')');
      return;
    }
    request.onupgradeneeded = function () {
      const database = request.result;
      const store = database.objectStoreNames.contains(kFileStore)
        ? request.transaction.objectStore(kFileStore) : database.createObjectStore(kFileStore);
      if (!store.indexNames.contains('timestamp'))
        store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onsuccess = function () {
      const database = request.result;
      // A later version of the page that changes the layout must not wait for this one.
      database.onversionchange = function () { database.close(); };
      done(database, '');
    };
    request.onerror = function (event) {
      event.preventDefault();
      done(null, "the browser's storage could not be opened (" + describe(request.error) + ')');
    };
  }

  function restoreFile(path, record) {
    if (!isKeptPath(path) || !record || !FS.isFile(record.mode)) return;
    FS.writeFile(path, record.contents);
    FS.chmod(path, record.mode);
  }

  // Gives the records the database keeps, by path, and '', or null and why they could not be read.
  function readKeptFiles(database, done) {
    const records = new Map();
    let transaction;
    try {
      transaction = database.transaction([kFileStore], 'readonly');
      const request = transaction.objectStore(kFileStore).openCursor();
      request.onsuccess = function () {
        const cursor = request.result;
        if (cursor === null) return;
        records.set(cursor.key, cursor.value);
        cursor.continue();
      };
    } catch (error) {
      done(null, 'the kept files could not be read (' + describe(error) + ')');
      return;
    }
    transaction.oncomplete = function () { done(records, ''); };
    transaction.onabort = function () {
      done(null, 'the kept files could not be read (' + describe(transaction.error) + ')');
    };
  }

  // Stores one file of the game directory, then calls done with whether the browser kept it: a
  // file it refuses is named on the page with its download (quiet: in the console only).
  function storeFile(path, done, quiet) {
    let bytes;
    let stat;
    try {
      bytes = FS.readFile(path);
      stat = FS.stat(path);
    } catch (error) {
      done(false);  // gone already: there is nothing to keep
      return;
    }
    const name = baseName(path);
    function refused(reason) {
      if (quiet) console.warn('Kivo: ' + name + ' could not be kept: ' + reason);
      else showNotKept(name, bytes, reason);
      done(false);
    }
    if (storage.database === null) {
      refused(storage.missing);
      return;
    }
    let transaction;
    try {
      transaction = storage.database.transaction([kFileStore], 'readwrite');
      transaction.objectStore(kFileStore).put(
        { timestamp: stat.mtime, mode: stat.mode, contents: bytes }, path);
    } catch (error) {
      refused('the browser refused to store it (' + describe(error) + ')');
      return;
    }
    transaction.oncomplete = function () {
      forgetNotKept(name);
      refreshCourseSelect();
      done(true);
    };
    transaction.onabort = function () {
      refused('the browser refused to store it (' + describe(transaction.error) + ')');
    };
  }

  function storeFiles(paths, quiet) {
    return Promise.all(paths.map(function (path) {
      return new Promise(function (stored) { storeFile(path, stored, quiet); });
    }));
  }

  // In one step, which the program (suspended while the page's scripts run) cannot see half
  // done; a reader that has the old file open goes on reading it, as after a rename.
  function putFileInPlace(name, bytes) {
    const path = gamePath(name);
    if (FS.analyzePath(path).exists) FS.unlink(path);
    FS.writeFile(path, bytes);
    return path;
  }

  // The shipped files the game directory lacks. Both pages fetch them from one address, packed in
  // one file, and only when one is missing; the manifest made with the pack at build time
  // (Module.kivoShipped) gives their names and sizes in the pack's order. They come back on the
  // next visit anyway, so a refusal to keep them is not shown on the page; a failed fetch is,
  // with the files it leaves missing, and the program starts without them.

  const kShippedFetchSeconds = 30;

  function fetchFailure(reason) {
    const error = new Error(reason);
    error.name = '';  // described by its reason alone
    return error;
  }

  // Gives the shipped files' bytes by name, or fails saying why.
  function fetchShipped(manifest) {
    const controller = new AbortController();
    const timer = window.setTimeout(function () { controller.abort(); },
      kShippedFetchSeconds * 1000);
    return fetch(manifest.pack, { signal: controller.signal }).then(function (response) {
      if (!response.ok)
        throw fetchFailure('the server answered ' + response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    }).then(function (buffer) {
      const size = manifest.files.reduce(function (sum, file) { return sum + file[1]; }, 0);
      if (buffer.byteLength !== size)
        throw fetchFailure('the pack holds ' + buffer.byteLength + ' bytes, not ' + size);
      const files = new Map();
      let offset = 0;
      manifest.files.forEach(function (file) {
        files.set(file[0], new Uint8Array(buffer, offset, file[1]));
        offset += file[1];
      });
      return files;
    }, function (error) {
      if (error.name !== 'AbortError') throw error;
      throw fetchFailure('no answer in ' + kShippedFetchSeconds + ' s');
    }).finally(function () { window.clearTimeout(timer); });
  }

  // Gives the shipped files' bytes by name as { files }, or why they could not be had as { error }.
  function shippedFiles(manifest) {
    return fetchShipped(manifest).then(function (files) {
      return { files: files };
    }, function (error) {
      return { error: error };
    });
  }

  // Started as the page loads, while the program itself is still fetched and compiled: the kept
  // files, and the pack when they lack a shipped file.
  const keptFiles = new Promise(function (resolve) {
    openDatabase(function (database, missing) {
      if (database === null) {
        resolve({ records: new Map(), missing: missing });
        return;
      }
      readKeptFiles(database, function (records, failure) {
        // Files half read must not be stored over the kept ones: then nothing is stored at all.
        if (failure) database.close();
        else storage.database = database;
        resolve({ records: records || new Map(), missing: failure });
      });
    });
  });
  const earlyShippedFiles = keptFiles.then(function (kept) {
    const manifest = Module.kivoShipped;
    const lacking = manifest.files.some(function (file) {
      return !kept.records.has(gamePath(file[0]));
    });
    return lacking ? shippedFiles(manifest) : null;
  });

  function copyShippedFiles() {
    const manifest = Module.kivoShipped;
    const present = new Set(gameFiles());
    const missing = manifest.files.map(function (file) { return file[0]; }).filter(function (name) {
      return !present.has(name);
    });
    if (missing.length === 0) return Promise.resolve();
    return earlyShippedFiles.then(function (early) {
      return early || shippedFiles(manifest);
    }).then(function (shipped) {
      if (shipped.error) {
        showNotFetched(missing, describe(shipped.error));
        return undefined;
      }
      return storeFiles(missing.map(function (name) {
        return putFileInPlace(name, shipped.files.get(name));
      }), true);
    });
  }

  function prepareFiles(done) {
    keptFiles.then(function (kept) {
      FS.mkdir(kGameDir);
      kept.records.forEach(function (record, path) { restoreFile(path, record); });
      storage.missing = kept.missing;
      if (kept.missing) showNoStorage(kept.missing);
      return copyShippedFiles();
    }).then(function () {
      FS.chdir(kGameDir);
      refreshCourseSelect();
      if (uploadInput) uploadInput.disabled = false;
      done();
      keepSiteOffline();
    });
  }

  // Registered once the program has started and the page has loaded, so that the worker's copy
  // of the site does not fetch the files this page is still fetching: it finds them in the
  // browser's cache.
  function keepSiteOffline() {
    if (!('serviceWorker' in navigator)) return;  // no secure context, or no workers at all
    if (document.readyState !== 'complete') {
      window.addEventListener('load', keepSiteOffline, { once: true });
      return;
    }
    navigator.serviceWorker.register(Module.kivoWorker).catch(function (error) {
      console.warn('Kivo: the site cannot be kept for offline use: ' + describe(error));
    });
  }

  // What the page says of its storage: a line for the whole directory, and one for each file it
  // could not keep (its latest version, for download).

  const storageNotice = document.getElementById('storage-notice');

  function setNoticeLine(subject, parts) {
    if (!storageNotice) return;
    const line = document.createElement('p');
    line.dataset.subject = subject;
    line.append.apply(line, parts);
    const old = findNoticeLine(subject);
    if (old) {
      revokeLinks(old);
      old.replaceWith(line);
    } else {
      storageNotice.appendChild(line);
    }
    storageNotice.hidden = false;
  }

  function findNoticeLine(subject) {
    if (!storageNotice) return null;
    return Array.from(storageNotice.children).find(function (line) {
      return line.dataset.subject === subject;
    }) || null;
  }

  function revokeLinks(line) {
    line.querySelectorAll('a').forEach(function (link) { URL.revokeObjectURL(link.href); });
  }

  function showNoStorage(reason) {
    setNoticeLine('', ['Nothing will be kept: ' + reason +
      '. The game directory lasts only as long as this page.']);
  }

  // Not a file name (none holds a slash): the line of the shipped files.
  const kShippedSubject = '/shipped';

  function showNotFetched(missing, reason) {
    setNoticeLine(kShippedSubject, ['The shipped files could not be fetched: ' + reason + '. ' +
      missing.join(', ') + (missing.length === 1 ? ' is' : ' are') +
      ' missing from the game directory; reloading the page tries again.']);
  }

  function showNotKept(name, bytes, reason) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = name;
    link.className = 'not-kept';
    link.textContent = 'Download ' + name;
    setNoticeLine(name, [name + ' could not be kept: ' + reason +
      '. It is lost when this page is closed: ', link]);
  }

  function forgetNotKept(name) {
    const line = findNoticeLine(name);
    if (!line) return;
    revokeLinks(line);
    line.remove();
    if (storageNotice.children.length === 0) storageNotice.hidden = true;
  }

  // The download and upload controls.

  const courseSelect = document.getElementById('course-select');
  const fileStatus = document.getElementById('file-status');

  function showFileStatus(text) {
    if (fileStatus) fileStatus.textContent = text;
  }

  function refreshCourseSelect() {
    if (!courseSelect) return;
    const chosen = courseSelect.value;
    const courses = gameFiles().filter(function (name) {
      return name.toLowerCase().endsWith('.crs');
    });
    courseSelect.replaceChildren();
    courses.forEach(function (name) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      courseSelect.appendChild(option);
    });
    if (courses.includes(chosen)) courseSelect.value = chosen;
  }

  function downloadCourse() {
    const name = courseSelect.value;
    if (!name) return;
    let bytes;
    try {
      bytes = FS.readFile(gamePath(name));
    } catch (error) {
      showFileStatus(name + ' is gone.');
      refreshCourseSelect();
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    window.setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
  }

  function acceptsUpload(name) {
    return /^[^/.][^/]*\.crs$/i.test(name) || name === 'coarses.dat' || name === 'kivo.cfg';
  }

  // The files the page's program reads only as it starts (the game's settings, read for each
  // match and written after every race): an upload of one starts the program again on it. The
  // page names them on its upload control.
  const uploadInput = document.getElementById('upload-file');
  const readAtStart = uploadInput && uploadInput.dataset.readAtStart
    ? uploadInput.dataset.readAtStart.split(' ') : [];
  // What the page said as it started again for an upload, carried over the reload.
  const kRestartNoteKey = 'kivo-restart-note';

  // Puts the upload in place and stores it; gives whether the browser kept it, or null when it
  // could not be written.
  async function takeUpload(file) {
    let path;
    try {
      path = putFileInPlace(file.name, new Uint8Array(await file.arrayBuffer()));
    } catch (error) {
      showFileStatus(file.name + ' could not be written: ' + error);
      return null;
    }
    const kept = await new Promise(function (stored) { storeFile(path, stored, false); });
    if (kept) state.keptUploads.push(file.name);
    return kept;
  }

  async function uploadFiles(input) {
    const kept = [];
    const notKept = [];
    for (const file of Array.from(input.files)) {
      if (!acceptsUpload(file.name)) {
        showFileStatus(file.name + ': only *.crs, coarses.dat and kivo.cfg can be uploaded.');
        continue;
      }
      if (readAtStart.includes(file.name)) holdProgram();
      const stored = await takeUpload(file);
      if (stored !== null) (stored ? kept : notKept).push(file.name);
    }
    input.value = '';
    refreshCourseSelect();
    const restartFor = kept.filter(function (name) { return readAtStart.includes(name); });
    if (restartFor.length > 0) {
      startAgainWith(restartFor);
      return;
    }
    // A settings file the browser did not keep would not outlast a reload: the program goes on.
    releaseProgram();
    const said = [];
    if (kept.length > 0) said.push(kept.join(', ') + ' uploaded and kept in this browser.');
    // The storage notice says why and offers the file for download.
    if (notKept.length > 0) {
      said.push(notKept.join(', ') + ' uploaded but not kept: ' +
        (notKept.length === 1 ? 'it lasts' : 'they last') + ' as long as this page.');
    }
    if (said.length > 0) showFileStatus(said.join(' '));
    focusScreen();
  }

  // The uploads are stored: the page starts again and its program reads them. The program, held
  // since, never runs again on this page, so it writes nothing over them on the way out.
  function startAgainWith(names) {
    const note = names.join(', ') + ' replaced: the game starts again with ' +
      (names.length === 1 ? 'it' : 'them');
    showFileStatus(note);
    try {
      window.sessionStorage.setItem(kRestartNoteKey, note);
    } catch (error) {
      // Without session storage the line is not said again after the reload.
    }
    window.location.reload();
  }

  function sayRestartNote() {
    let note = null;
    try {
      note = window.sessionStorage.getItem(kRestartNoteKey);
      window.sessionStorage.removeItem(kRestartNoteKey);
    } catch (error) {
      return;
    }
    if (note) showFileStatus(note);
  }

  // The end of the run.

  function end(status, programName) {
    state.ended = true;
    state.exitStatus = status;
    state.waitingForKey = false;
    const panel = document.getElementById('ended');
    const message = document.createElement('p');
    message.textContent = programName + ' has ended' + (status !== 0 ? ' with status ' + status : '') + '.';
    const restart = document.createElement('button');
    restart.id = 'restart';
    restart.type = 'button';
    restart.textContent = 'Start again';
    restart.addEventListener('click', function () { window.location.reload(); });
    panel.replaceChildren(message, restart);
    panel.hidden = false;
    restart.focus();
  }

  // Wiring.

  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', function (event) {
    if (event.target !== window) return;
    queueKey('', '', kivoKeyFlags.focusLost);
    // Nothing moves while the player is in another window.
    startPause();
  });
  function onHidden() {
    // Keys held now are not seen going up: Alt held, for one, was not pressed alone.
    queueKey('', '', kivoKeyFlags.focusLost);
    startPause();
  }
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') onHidden();
  });
  // A page the browser freezes (a tab long in the background) comes back paused.
  document.addEventListener('freeze', onHidden);
  kivoGamepads(onGamepad);
  area.addEventListener('mousedown', function () { window.setTimeout(focusScreen, 0); });
  window.addEventListener('resize', layOutScreen);
  new ResizeObserver(layOutScreen).observe(area);
  document.addEventListener('fullscreenchange', function () {
    layOutScreen();
    focusScreen();
  });
  const fullscreenButton = document.getElementById('fullscreen');
  // The game page's "Play with a friend" (host/web/page_share.js); none on the editor's.
  const share = kivoPageShare(wakeForShare, focusScreen);
  const touchControls = kivoTouchControls(document.body, document.getElementById('controls'),
    pressTouchKey, focusScreen);
  if (touchControls) {
    if (fullscreenButton) fullscreenButton.after(touchControls.toggle);
    touchControls.toggle.addEventListener('click', focusScreen);
  }
  // The keys go back to the screen after a click on a control.
  if (fullscreenButton) {
    fullscreenButton.addEventListener('click', function () {
      toggleFullscreen();
      focusScreen();
    });
  }
  const downloadButton = document.getElementById('download-course');
  if (downloadButton) {
    downloadButton.addEventListener('click', function () {
      downloadCourse();
      focusScreen();
    });
  }
  if (courseSelect) courseSelect.addEventListener('focus', refreshCourseSelect);
  if (uploadInput) {
    // Until the game directory is ready, an upload would have nowhere to go.
    uploadInput.disabled = true;
    uploadInput.addEventListener('change', function () { uploadFiles(uploadInput); });
  }
  sayRestartNote();
  focusScreen();
  layOutScreen();

  window.kivoHost = Object.freeze({
    get pauses() { return state.pauses; },
    get waitingForKey() { return state.waitingForKey; },
    get presents() { return state.presents; },
    get ended() { return state.ended; },
    get exitStatus() { return state.exitStatus; },
    get keptUploads() { return state.keptUploads.slice(); },
    get paused() { return pause.active; },
    // The program's clock (milliseconds), which stands still while the page is paused.
    get clock() { return now(); },
    get touchControlsShown() { return touchControls !== null && touchControls.shown(); },
    files: gameFiles,
    readFile: function (name) {
      if (typeof name !== 'string' || name.includes('/')) return null;
      try {
        return FS.readFile(gamePath(name));
      } catch (error) {
        return null;
      }
    },
  });

  return {
    prepareFiles: function (done) { prepareFiles(resumer(done)); },
    storeFile: function (path, done) {
      if (isKeptPath(path)) storeFile(path, resumer(done), false);
      else done();
    },
    sleep: function (milliseconds, onKey, onFrame, wakeUp) {
      sleep(milliseconds, onKey, onFrame, resumer(wakeUp));
    },
    now: now,
    timeOfDay: timeOfDay,
    takeKey: function () { return state.keys.length > 0 ? state.keys.shift() : null; },
    frameDue: function () { return state.frameDue; },
    present: present,
    beep: beep,
    countPause: function () { state.pauses += 1; },
    setWaitingForKey: function (waiting) { state.waitingForKey = waiting; },
    end: end,
    share: share,
  };
})();
