// How a page shows the 320 x 200 screen, for the browser host and the share's guest page alike:
// the picture enlarged by the smallest whole numbers that cover it, without smoothing (so lines
// stay even), in device pixels; the page shows that canvas fitted to the screen area and centred
// on black, and the browser smooths it only as it shrinks it into the page.
// ?aspect=0 in the page's address gives square pixels; by default the 200 lines are shown as
// 240, as on a 4:3 monitor.
function kivoShownHeight(height) {
  'use strict';
  const params = new URLSearchParams(window.location.search);
  return params.get('aspect') === '0' ? height : height * 6 / 5;
}

// area: the element the picture fills; screen: the canvas shown; source: a canvas of the
// picture's own size. layOut places and sizes the screen (and redraws it whole when its size
// changes, which clears it); draw enlarges one rectangle of the source onto it.
function kivoScreen(area, screen, source, shownHeight) {
  'use strict';
  const kWidth = source.width;
  const kHeight = source.height;
  const screenContext = screen.getContext('2d');
  let pixelRatioQuery = null;

  function draw(left, top, width, height) {
    const across = screen.width / kWidth;
    const down = screen.height / kHeight;
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(source, left, top, width, height, left * across, top * down,
      width * across, height * down);
  }

  function layOut() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(area.clientWidth * ratio));
    const height = Math.max(1, Math.round(area.clientHeight * ratio));
    const fit = Math.min(width / kWidth, height / shownHeight);
    const pictureWidth = Math.max(1, Math.floor(kWidth * fit));
    const pictureHeight = Math.max(1, Math.floor(shownHeight * fit));
    screen.style.left = Math.floor((width - pictureWidth) / 2) / ratio + 'px';
    screen.style.top = Math.floor((height - pictureHeight) / 2) / ratio + 'px';
    screen.style.width = pictureWidth / ratio + 'px';
    screen.style.height = pictureHeight / ratio + 'px';
    const enlargedWidth = kWidth * Math.ceil(pictureWidth / kWidth);
    const enlargedHeight = kHeight * Math.ceil(pictureHeight / kHeight);
    if (screen.width !== enlargedWidth || screen.height !== enlargedHeight) {
      screen.width = enlargedWidth;
      screen.height = enlargedHeight;
      draw(0, 0, kWidth, kHeight);
    }
    watchPixelRatio(ratio);
  }

  // A change of the device's pixels alone (the window moved to a monitor of another scale)
  // changes no size the page sees: the screen is laid out again when the ratio leaves this one.
  function watchPixelRatio(ratio) {
    if (pixelRatioQuery !== null && pixelRatioQuery.ratio === ratio) return;
    if (pixelRatioQuery !== null) pixelRatioQuery.list.removeEventListener('change', layOut);
    const list = window.matchMedia('(resolution: ' + ratio + 'dppx)');
    list.addEventListener('change', layOut);
    pixelRatioQuery = { ratio: ratio, list: list };
  }

  return { layOut: layOut, draw: draw };
}
