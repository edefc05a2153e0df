#!/usr/bin/env node
// Compiles Typst documents to PDF for the native side, one job at a time.
//
// Frames on stdin and stdout: a 4-byte big-endian length, then the payload.
// A payload is a 4-byte big-endian header length, a JSON header and the
// binary blobs the header announces, back to back.
//
//   request  {"op":"compile","main":N,"images":[{"name":"img_1.png","size":N}],
//             "fonts":[N,...],"fontPaths":["/abs/file.ttc",...],"fontKey":"..."}
//            blobs: main source (UTF-8), the images, the font files, in that order
//   reply    {"ok":true,"pdf":N,"pages":N,"warnings":["..."],"fontKey":"..."|null}  blob: the PDF
//            {"ok":false,"stage":"compile"|"render"|"request","error":"...","warnings":[...],
//             "fontKey":"..."|null,"needFonts":true}
//            either may carry "retire":true (see Memory below)
//
// Fonts: "fonts" lists the sizes of the font blobs; a job that sends fonts
// gets none of the system's (see createCompiler). "fontKey", when given,
// names exactly those bytes: the worker builds its compiler from them and
// keeps it under that name. A later job may leave "fonts" out and send the
// key alone; the held compiler is used if it has that key, else the job is
// refused with stage "request" and "needFonts": true, and the sender sends
// it again with the blobs. A job without "fontKey" names its fonts by their
// contents ("fonts" empty or left out: no fonts, the system's). Every reply
// says in "fontKey" which key the worker holds afterwards (null for none),
// so the sender knows what a key-only job would get. "fontPaths" go with
// "fonts": font files the compiler reads itself, face by face as pages use
// them (the large CJK collections), part of the same set and key.
//
// Memory: the compiler keeps caches per layout it has seen; a document
// whose opening (its first 16 KB: the preamble's page size and faces)
// differs from the last one's drops them before it is compiled. A worker whose
// resident memory passes the bound (320 MB, or a quarter more than its first
// job left) after a job says "retire": true in its reply, and the sender ends it; one left idle for the time given as its
// second argument (milliseconds, default 30 s) ends by itself. Either way
// the memory goes back to the system and the next job starts a fresh one.
//
// Stdout carries frames only; anything else goes to stderr.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

// Nothing may print on stdout except the frames.
console.log = console.info = console.warn = console.error;

const MAX_FRAME = 1024 * 1024 * 1024;
const RETIRE_RSS = 320 * 1024 * 1024;
let firstRss = null;
const idleMs = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 30000;
let idleTimer = null;
function armIdle() {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => process.exit(0), idleMs);
}

// The compiler's root holds nothing, so a document can read no file of the
// disk: its images come only from the job's in-memory files. The client
// makes the folder and names it (and removes it, however this process
// ends); run alone, the worker makes its own.
const root = process.argv[2] || fs.mkdtempSync(path.join(os.tmpdir(), 'olvane-typst-'));
const cleanup = () => {
  try { fs.rmSync(root, { recursive: true, force: true }); } catch { /* already gone */ }
};
process.on('exit', cleanup);
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => process.exit(0));
}

// A job that brings fonts is set in those fonts alone, so a book prints the
// same on every machine. The compiler finds the system's fonts through the
// fontconfig file the environment names (the usual folders when it names
// none), read while the compiler is built: for that moment it is pointed at
// a file listing one folder that does not exist. A job without fonts keeps
// the system's.
const systemFontConfig = process.env.FONTCONFIG_FILE;
function createCompiler(args, systemFonts) {
  if (systemFonts) return NodeCompiler.create(args);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'olvane-typst-fonts-'));
  try {
    const config = path.join(folder, 'fonts.conf');
    fs.writeFileSync(config, '<?xml version="1.0"?>\n<fontconfig><dir>' + path.join(folder, 'none') +
      '</dir></fontconfig>\n');
    process.env.FONTCONFIG_FILE = config;
    return NodeCompiler.create(args);
  } finally {
    if (systemFontConfig === undefined) delete process.env.FONTCONFIG_FILE;
    else process.env.FONTCONFIG_FILE = systemFontConfig;
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The opening of the last document compiled (its preamble: page size, faces).
const OPENING_CHARS = 16384;
let lastOpening = null;

// Building a compiler parses every font; keep it while the fonts stay the same.
let compiler = null;
let compilerFonts = null;

// Sender's keys and the names made here from the contents never meet.
function contentName(fonts, paths) {
  const hash = crypto.createHash('sha256');
  hash.update(JSON.stringify(paths));
  hash.update(String(fonts.length));
  for (const font of fonts) {
    hash.update(String(font.length) + ':');
    hash.update(font);
  }
  return 'sha256:' + hash.digest('hex');
}

function heldKey() {
  return compiler && compilerFonts && compilerFonts.startsWith('key:') ? compilerFonts.slice(4) : null;
}

// `fonts` null: the job sent its key alone, and only the compiler built
// under that key will do (null when this worker does not hold it). Fonts
// sent with a key are always taken as the key's fonts from now on; fonts
// sent without one keep the compiler while their contents are the same.
function compilerFor(fonts, key, paths) {
  if (fonts === null) return key !== null && heldKey() === key ? compiler : null;
  const name = key === null ? contentName(fonts, paths) : 'key:' + key;
  if (key === null && compiler && compilerFonts === name) return compiler;
  compiler = null;
  compilerFonts = null;
  const args = { workspace: root };
  const fontArgs = [];
  if (fonts.length > 0) fontArgs.push({ fontBlobs: fonts });
  if (paths.length > 0) fontArgs.push({ fontPaths: paths });
  if (fontArgs.length > 0) args.fontArgs = fontArgs;
  compiler = createCompiler(args, fontArgs.length === 0);
  compilerFonts = name;
  return compiler;
}

function messages(compiler, error) {
  let list = [];
  try { list = compiler.fetchDiagnostics(error); } catch { list = []; }
  if (!Array.isArray(list) || list.length === 0) {
    try { list = error.shortDiagnostics; } catch { list = []; }
  }
  return (list || []).map((d) => (d && typeof d.message === 'string' ? d.message : String(d)));
}

function errorText(e) {
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

function isPlainName(name) {
  return typeof name === 'string' && name.length > 0 && name.length <= 255 &&
    !name.includes('/') && !name.includes('\\') && !name.includes('\0') &&
    name !== '.' && name !== '..';
}

function compileJob(header, blobs, fonts, key, paths) {
  const main = blobs[0].toString('utf8');
  const images = header.images;
  let c;
  try {
    c = compilerFor(fonts, key, paths);
  } catch (e) {
    return { header: { ok: false, stage: 'compile', error: errorText(e), warnings: [] } };
  }
  if (!c) {
    return { header: { ok: false, stage: 'request', error: 'unknown font key; send the fonts', needFonts: true, warnings: [] } };
  }
  // A document that does not open as the last one did (another page size,
  // other faces: another layout) can reuse little of what the last one
  // left cached, and would stand on top of it at its peak: drop it first.
  const opening = main.slice(0, OPENING_CHARS);
  if (lastOpening !== null && opening !== lastOpening) {
    try { c.evictCache(0); } catch { /* nothing cached */ }
  }
  lastOpening = opening;
  c.resetShadow();
  images.forEach((image, i) => c.mapShadow(path.join(root, image.name), blobs[1 + i]));

  const warnings = [];
  try {
    const result = c.compile({ mainFileContent: main });
    const w = result.takeWarnings();
    if (w) warnings.push(...messages(c, w));
    const error = result.takeError();
    if (error) {
      const text = messages(c, error);
      return { header: { ok: false, stage: 'compile', error: text.length ? text.join('; ') : 'unknown error', warnings } };
    }
    const doc = result.result;
    if (!doc) return { header: { ok: false, stage: 'compile', error: 'the compiler returned no document', warnings } };
    let pdf;
    try {
      pdf = c.pdf(doc);
    } catch (e) {
      return { header: { ok: false, stage: 'render', error: errorText(e), warnings } };
    }
    return { header: { ok: true, pdf: pdf.length, pages: doc.numOfPages, warnings }, blobs: [pdf] };
  } catch (e) {
    return { header: { ok: false, stage: 'compile', error: errorText(e), warnings } };
  } finally {
    c.resetShadow();
  }
}

// Keeps memory flat across many jobs in one long-lived worker. It runs once
// the reply is out: dropping the caches of a long book takes tens of
// milliseconds the sender need not wait for, and the next job waits in
// the pipe meanwhile.
function evictCaches() {
  if (!compiler) return;
  try { compiler.evictCache(10); } catch { /* nothing cached */ }
}

function handle(payload) {
  if (payload.length < 4) return { header: { ok: false, stage: 'request', error: 'truncated frame' } };
  const headerLength = payload.readUInt32BE(0);
  if (4 + headerLength > payload.length) return { header: { ok: false, stage: 'request', error: 'truncated header' } };
  let header;
  try {
    header = JSON.parse(payload.subarray(4, 4 + headerLength).toString('utf8'));
  } catch (e) {
    return { header: { ok: false, stage: 'request', error: 'header is not JSON: ' + errorText(e) } };
  }
  if (!header || header.op !== 'compile') {
    return { header: { ok: false, stage: 'request', error: 'unknown operation' } };
  }
  const images = Array.isArray(header.images) ? header.images : [];
  let key = null;
  if (header.fontKey !== undefined && header.fontKey !== null) {
    if (typeof header.fontKey !== 'string' || header.fontKey.length === 0 || header.fontKey.length > 256) {
      return { header: { ok: false, stage: 'request', error: 'bad font key' } };
    }
    key = header.fontKey;
  }
  let fontSizes = null;
  if (Array.isArray(header.fonts)) fontSizes = header.fonts;
  else if (header.fonts !== undefined && header.fonts !== null) {
    return { header: { ok: false, stage: 'request', error: 'bad blob sizes' } };
  } else if (key === null) fontSizes = [];
  let paths = [];
  if (header.fontPaths !== undefined && header.fontPaths !== null) {
    if (!Array.isArray(header.fontPaths) || fontSizes === null ||
        !header.fontPaths.every((p) => typeof p === 'string' && path.isAbsolute(p) && !p.includes('\0'))) {
      return { header: { ok: false, stage: 'request', error: 'bad font paths' } };
    }
    paths = header.fontPaths;
  }
  const sizes = [header.main, ...images.map((i) => i && i.size), ...(fontSizes || [])];
  if (!sizes.every((n) => Number.isSafeInteger(n) && n >= 0)) {
    return { header: { ok: false, stage: 'request', error: 'bad blob sizes' } };
  }
  for (const image of images) {
    if (!isPlainName(image.name)) return { header: { ok: false, stage: 'request', error: 'bad image name' } };
  }
  const blobs = [];
  let at = 4 + headerLength;
  for (const n of sizes) {
    if (at + n > payload.length) return { header: { ok: false, stage: 'request', error: 'truncated blobs' } };
    blobs.push(payload.subarray(at, at + n));
    at += n;
  }
  header.images = images;
  const fonts = fontSizes === null ? null : blobs.slice(1 + images.length);
  return compileJob(header, blobs, fonts, key, paths);
}

// Every answer says which fonts a key-only job would get.
function writeReply({ header, blobs = [] }) {
  header.fontKey = heldKey();
  // Past the bound, or well past what its first job left (a book so long
  // that one job passes the bound alone would otherwise start cold each time).
  const rss = process.memoryUsage.rss();
  if (firstRss === null) firstRss = rss;
  if (rss > Math.max(RETIRE_RSS, firstRss * 1.25)) header.retire = true;
  const json = Buffer.from(JSON.stringify(header), 'utf8');
  const total = 4 + json.length + blobs.reduce((n, b) => n + b.length, 0);
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32BE(total, 0);
  prefix.writeUInt32BE(json.length, 4);
  // Writes to a pipe are synchronous and in order: the PDF goes out as it is, uncopied.
  process.stdout.write(Buffer.concat([prefix, json]));
  for (const blob of blobs) process.stdout.write(blob);
}

let pending = Buffer.alloc(0);
let chunks = [];
let chunkBytes = 0;
// The length of the frame being received, once its prefix is in; -1 before.
let frameLength = -1;

function drain() {
  for (;;) {
    if (chunkBytes > 0) {
      pending = Buffer.concat([pending, ...chunks]);
      chunks = [];
      chunkBytes = 0;
    }
    frameLength = -1;
    if (pending.length < 4) return;
    const length = pending.readUInt32BE(0);
    if (length > MAX_FRAME) {
      process.stderr.write('[olvane/typst-worker] frame too large; exiting\n');
      process.exit(2);
    }
    if (pending.length < 4 + length) {
      frameLength = length;
      return;
    }
    const payload = pending.subarray(4, 4 + length);
    pending = pending.subarray(4 + length);
    writeReply(handle(payload));
    evictCaches();
    armIdle();
  }
}

process.stdin.on('data', (chunk) => {
  // A job is coming in: not idle.
  if (idleTimer) clearTimeout(idleTimer);
  chunks.push(chunk);
  chunkBytes += chunk.length;
  // Join only when the whole frame is there, so a big job is copied once,
  // not once per chunk; until then only its 4-byte length is looked at.
  const have = pending.length + chunkBytes;
  if (have < 4) return;
  if (frameLength < 0) frameLength = Buffer.concat([pending, ...chunks], 4).readUInt32BE(0);
  if (frameLength > MAX_FRAME || have >= 4 + frameLength) drain();
});
process.stdin.on('end', () => process.exit(0));
armIdle();
