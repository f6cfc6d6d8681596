// The browser host's calls into the page (host_web.cpp declares them). Each hands over to
// Module.kivoWeb (host_web_page.js); the three that wait give the thread back to the browser.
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
      Module.kivoWeb.sleep(milliseconds, wakeOnKey !== 0, wakeOnFrame !== 0, function () {
        wakeUp(0);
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
});
