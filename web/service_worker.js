// The site's service worker: it keeps a copy of the whole site (kSite, above, names its files),
// so that once a page has been visited both programs start with no network.
//
// Online every request goes to the server as before (an unchanged file costs a 304 without a
// body), so that the pages are always the site's newest; only when the server cannot be reached
// does the kept copy answer. The copy is one version of the site, kept whole at install: each
// file checked against the digest it was built with, and kept decoded, whatever the server
// compressed. Responses fetched later are not kept, so that the copy never mixes a program's
// script of one version with its wasm of another. A rebuilt site is a new worker, which the
// browser installs on the next visit: it keeps the new copy, then drops the old.

const kCachePrefix = 'kivo-';
const kCacheName = kCachePrefix + kSite.version;

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), function (byte) {
    return byte.toString(16).padStart(2, '0');
  }).join('');
}

// The file's bytes as the site was built with them, or an error saying why not.
async function fetchBuiltFile(address, digest) {
  const response = await fetch(address, { cache: 'no-cache' });
  if (response.status !== 200) throw new Error(address + ': the server answered ' + response.status);
  const bytes = await response.arrayBuffer();
  if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== digest)
    throw new Error(address + ' is not the file this site was built with');
  const type = response.headers.get('Content-Type');
  return new Response(bytes, { headers: type ? { 'Content-Type': type } : {} });
}

// All of the site or nothing: a copy that failed is dropped, and the next visit tries again.
async function keepSite() {
  const addresses = Object.keys(kSite.files);
  try {
    const responses = await Promise.all(addresses.map(function (address) {
      return fetchBuiltFile(address, kSite.files[address]);
    }));
    const cache = await caches.open(kCacheName);
    await Promise.all(addresses.map(function (address, i) {
      return cache.put(address, responses[i]);
    }));
  } catch (error) {
    await caches.delete(kCacheName);
    throw error;
  }
}

async function dropOldCopies() {
  const names = await caches.keys();
  await Promise.all(names.filter(function (name) {
    return name.startsWith(kCachePrefix) && name !== kCacheName;
  }).map(function (name) { return caches.delete(name); }));
}

self.addEventListener('install', function (event) {
  event.waitUntil(keepSite().then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
  event.waitUntil(dropOldCopies().then(function () {
    // The page's own request starts while the worker itself starts.
    if (self.registration.navigationPreload) return self.registration.navigationPreload.enable();
    return undefined;
  }).then(function () { return self.clients.claim(); }));
});

// The address the copy keeps a request's file under, or null for a request of no kept file: a
// page whatever its query (kivo.html?args=/C), any other file by its whole address.
function keptAddress(request) {
  const scope = self.registration.scope;
  const url = new URL(request.url);
  url.hash = '';
  if (request.mode === 'navigate') url.search = '';
  if (!url.href.startsWith(scope)) return null;
  const address = url.href.substring(scope.length) || 'index.html';
  return Object.prototype.hasOwnProperty.call(kSite.files, address) ? address : null;
}

async function answer(event, address) {
  try {
    const preloaded = await event.preloadResponse;
    return preloaded || await fetch(event.request);
  } catch (offline) {
    const kept = await caches.open(kCacheName).then(function (cache) {
      return cache.match(address);
    });
    if (kept) return kept;
    throw offline;
  }
}

self.addEventListener('fetch', function (event) {
  if (event.request.method !== 'GET') return;
  const address = keptAddress(event.request);
  if (address !== null) event.respondWith(answer(event, address));
});
