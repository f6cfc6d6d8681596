// How a page shows the 320 x 200 screen, for the browser host and the share's guest page alike:
// enlarged by the smallest whole numbers that cover the picture without smoothing (so lines stay
// even), then fitted to the area at the device's pixel ratio and centred on black.
// ?aspect=0 in the page's address gives square pixels; by default the 200 lines are shown as
// 240, as on a 4:3 monitor.
function kivoShownHeight(height) {
  'use strict';
  const params = new URLSearchParams(window.location.search);
  return params.get('aspect') === '0' ? height : height * 6 / 5;
}

function kivoDrawScreen(area, screen, source, enlarged, shownHeight) {
  'use strict';
  const kWidth = source.width;
  const kHeight = source.height;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(area.clientWidth * ratio));
  const height = Math.max(1, Math.round(area.clientHeight * ratio));
  if (screen.width !== width || screen.height !== height) {
    screen.width = width;
    screen.height = height;
  }
  const fit = Math.min(width / kWidth, height / shownHeight);
  const pictureWidth = Math.max(1, Math.floor(kWidth * fit));
  const pictureHeight = Math.max(1, Math.floor(shownHeight * fit));
  // The smallest whole numbers that cover the picture; smoothing then only shrinks.
  const acrossScale = Math.ceil(pictureWidth / kWidth);
  const downScale = Math.ceil(pictureHeight / kHeight);
  if (enlarged.width !== kWidth * acrossScale || enlarged.height !== kHeight * downScale) {
    enlarged.width = kWidth * acrossScale;
    enlarged.height = kHeight * downScale;
  }
  const enlargedContext = enlarged.getContext('2d');
  enlargedContext.imageSmoothingEnabled = false;
  enlargedContext.drawImage(source, 0, 0, enlarged.width, enlarged.height);
  const context = screen.getContext('2d');
  context.fillStyle = 'black';
  context.fillRect(0, 0, width, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(enlarged, Math.floor((width - pictureWidth) / 2),
    Math.floor((height - pictureHeight) / 2), pictureWidth, pictureHeight);
}
