// Turns the page's build output into a C++ source: every file Brotli-compressed as a byte array,
// with the CSP hash sources of the script files and of each HTML file's inline scripts.
// usage: node embed_assets.mjs <dist folder> <output .cpp>
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: embed_assets.mjs <dist> <out.cpp>');
  process.exit(2);
}

const walk = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });

const hashSource = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Inline scripts: <script> elements without a src attribute; the hash covers their exact text.
const inlineScripts = (html) => {
  const found = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  for (let m; (m = re.exec(html)); ) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    found.push(m[2]);
  }
  return found;
};

const files = walk(dist).sort();
if (!files.some((f) => relative(dist, f) === 'index.html')) {
  console.error(`embed_assets: ${dist} has no index.html`);
  process.exit(1);
}
let body = '';
const entries = [];
const scriptHashes = [];
files.forEach((file, i) => {
  const key = '/' + relative(dist, file).split(sep).join('/');
  const raw = readFileSync(file);
  const packed = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  const bytes = Array.from(packed, (b) => b.toString()).join(',');
  body += `const uint8_t k${i}[] = {${bytes}};\n`;
  const inline = key.endsWith('.html') ? inlineScripts(raw.toString('utf8')).map((s) => hashSource(Buffer.from(s, 'utf8'))) : [];
  if (key.endsWith('.js')) scriptHashes.push(hashSource(raw));
  entries.push(`    {${JSON.stringify(key)}, {k${i}, sizeof k${i}}, {${inline.map((h) => JSON.stringify(h)).join(', ')}}},`);
});

const source = `// Generated from the page's build output by web_ui/tools/embed_assets.mjs. Do not edit.
#include <cstdint>

#include "web_ui/embedded_assets.h"

namespace {
${body}}  // namespace

namespace web_ui {

app_shell::AssetTable embedded_assets() {
  app_shell::AssetTable table;
  table.assets = {
${entries.join('\n')}
  };
  table.script_hashes = {${scriptHashes.map((h) => JSON.stringify(h)).join(', ')}};
  return table;
}

}  // namespace web_ui
`;
writeFileSync(out, source);
