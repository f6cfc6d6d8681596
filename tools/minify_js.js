// Build-time step of the browser site: a program's script made smaller with Debian's terser, its
// local names shortened and its code compressed; the names the page and the tests use from
// outside (Module, FS, the page's own) are kept.
//
//     node tools/minify_js.js IN.js OUT.js      (NODE_PATH=/usr/share/nodejs)
'use strict';

const fs = require('fs');
const { minify } = require('terser');

async function main() {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: node tools/minify_js.js IN.js OUT.js');
    process.exit(2);
  }
  const result = await minify(fs.readFileSync(input, 'utf8'),
    { compress: true, mangle: true, ecma: 2020 });
  fs.writeFileSync(output + '.new', result.code);
  fs.renameSync(output + '.new', output);
}

main().catch(function (error) {
  console.error('minify_js: ' + error.message);
  process.exit(1);
});
