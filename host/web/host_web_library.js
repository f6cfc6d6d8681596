// The browser host's calls into the page (host_web.cpp and page_share.cpp declare them). Each
// hands over to Module.kivoWeb (host_web_page.js) or its share (page_share.js); the three that
// wait give the thread back to the browser.
mergeInto(LibraryManager.library, {
  KivoWebPrepareFiles: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.kivoWeb.prepareFiles(function () { wakeUp(0); });
    });
  },
  KivoWebStoreFile: function (path) {
    const name = UTF8ToString(path);
    return Asyncify.handleSleep(function (wakeUp) {
      Module.kivoWeb.storeFile(name, function () { wakeUp(0); });
    });
  },
  KivoWebSleep: function (milliseconds, wakeOnKey, wakeOnFrame) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.kivoWeb.sleep(milliseconds, wakeOnKey !== 0, wakeOnFrame !== 0, function (woke) {
        wakeUp(woke || 0);
      });
    });
  },
  KivoWebNow: function () {
    return Module.kivoWeb.now();
  },
  KivoWebTakeKey: function (code, codeSize, key, keySize, pad, value) {
    const event = Module.kivoWeb.takeKey();
    if (event === null) return -1;
    stringToUTF8(event.code, code, codeSize);
    stringToUTF8(event.key, key, keySize);
    if (event.pad) {
      HEAP32[pad >> 2] = event.pad[0];
      HEAP32[(pad >> 2) + 1] = event.pad[1];
      HEAP32[(pad >> 2) + 2] = event.pad[2];
      HEAPF64[value >> 3] = event.pad[3];
    }
    return event.flags;
  },
  KivoWebFrameDue: function () {
    return Module.kivoWeb.frameDue() ? 1 : 0;
  },
  KivoWebPresent: function (rgba, areas, areaCount) {
    Module.kivoWeb.present(HEAPU8.subarray(rgba, rgba + 320 * 200 * 4),
      HEAP32.subarray(areas >> 2, (areas >> 2) + 4 * areaCount));
  },
  KivoWebClock: function (parts) {
    const now = new Date(Module.kivoWeb.timeOfDay());
    HEAP32[parts >> 2] = now.getHours();
    HEAP32[(parts >> 2) + 1] = now.getMinutes();
    HEAP32[(parts >> 2) + 2] = now.getSeconds();
    HEAP32[(parts >> 2) + 3] = now.getMilliseconds();
  },
  KivoWebBeep: function (hertz, milliseconds, volume) {
    Module.kivoWeb.beep(hertz, milliseconds, volume);
  },
  KivoWebCountPause: function () {
    Module.kivoWeb.countPause();
  },
  KivoWebSetWaitingForKey: function (waiting) {
    Module.kivoWeb.setWaitingForKey(waiting !== 0);
  },
  KivoWebEnd: function (status, programName) {
    Module.kivoWeb.end(status, UTF8ToString(programName));
  },
  KivoShareTakeRequest: function (relay, relaySize) {
    const request = Module.kivoWeb.share ? Module.kivoWeb.share.takeRequest() : null;
    if (request === null) return 0;
    if (request.stop) return 2;
    // A relay address that does not fit is cut short, which the program then refuses.
    stringToUTF8(request.start, relay, relaySize);
    return 1;
  },
  KivoShareTakeEvent: function (bytes, capacity, length) {
    const event = Module.kivoWeb.share ? Module.kivoWeb.share.takeEvent() : null;
    if (event === null) return 0;
    const size = event.bytes === null ? 0 : Math.min(event.bytes.length, capacity);
    if (size > 0) HEAPU8.set(event.bytes.subarray(0, size), bytes);
    HEAP32[length >> 2] = event.bytes === null ? 0 : event.bytes.length;
    return event.kind;
  },
  KivoShareStarted: function (socketUrl, playLink, watchLink, maxMessageBytes, firstRetry,
    longestRetry, lasting) {
    Module.kivoWeb.share.started(UTF8ToString(socketUrl), UTF8ToString(playLink),
      UTF8ToString(watchLink), maxMessageBytes,
      { first: firstRetry, longest: longestRetry, lasting: lasting });
  },
  KivoShareRefused: function (text) {
    Module.kivoWeb.share.refused(UTF8ToString(text));
  },
  KivoShareSay: function (text) {
    Module.kivoWeb.share.say(UTF8ToString(text));
  },
  KivoShareSend: function (bytes, size) {
    // A copy: the program's memory may move under the socket's own queue.
    Module.kivoWeb.share.send(HEAPU8.slice(bytes, bytes + size));
  },
  KivoShareDrop: function () {
    Module.kivoWeb.share.drop();
  },
});
