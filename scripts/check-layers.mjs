#!/usr/bin/env node
// Checks the layer rules of docs/ARCHITECTURE.md over the #include lines of src/: every
// include of one of our files goes to the file's own layer or to one the table lets it
// include, never back up. Prints each include that breaks a rule; exits 1 when there is one.
// Usage: node scripts/check-layers.mjs [src folder]
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

const src = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), "..", "src"));

// The layers, lowest first: which files each holds (a folder ends in "/", else a file
// name without its extension) and which layers it may include besides its own.
const LAYERS = [
  { name: "base", files: ["result", "app_handle", "utils/"], may: [] },
  { name: "store", files: ["db/"], may: ["base"] },
  { name: "model", files: ["doc/"], may: ["base"] },
  { name: "format table", files: ["convert/export_formats"], may: ["base"] },
  { name: "writers", files: ["convert/"], may: ["format table", "model", "base"] },
  { name: "readers", files: ["import/"], may: ["model", "base"] },
  { name: "backup", files: ["backup/"], may: ["model", "base"] },
  { name: "menu model", files: ["menu/menu_model"], may: ["format table", "base"] },
  { name: "clients", files: ["ai/", "updater/"], may: ["base"] },
  { name: "runtime", files: ["runtime", "close_hold"], may: ["base"] },
  { name: "app state", files: ["app"], may: ["store", "menu model", "runtime", "base"] },
  { name: "command table", files: ["dispatcher"], may: ["app state", "runtime", "base"] },
  {
    name: "commands",
    files: ["commands/", "menu/menu"],
    may: ["command table", "app state", "runtime", "clients", "menu model", "backup", "readers", "writers", "format table", "model", "store", "base"],
  },
  {
    name: "core",
    files: ["core", "startup", "shutdown", "shutdown_work", "paths", "ui_assets", "run", "main"],
    may: ["commands", "command table", "app state", "runtime", "clients", "menu model", "backup", "readers", "writers", "format table", "model", "store", "base"],
  },
  { name: "shell", files: ["shell/"], may: null }, // the top: it may include every layer
];

function layerOf(file) {
  const unit = file.replace(/\.(h|cpp)$/, "");
  // The most particular rule wins: a file named on its own before its folder.
  for (const layer of LAYERS) if (layer.files.includes(unit)) return layer;
  for (const layer of LAYERS) if (layer.files.some((f) => f.endsWith("/") && unit.startsWith(f))) return layer;
  return null;
}

function sources(dir, rel = "") {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const relName = rel ? `${rel}/${name}` : name;
    if (statSync(full).isDirectory()) out.push(...sources(full, relName));
    else if (/\.(h|cpp)$/.test(name)) out.push(relName);
  }
  return out;
}

const files = new Set(sources(src));
const faults = [];
for (const file of files) {
  const from = layerOf(file);
  if (!from) {
    faults.push(`${file}: in no layer of the table`);
    continue;
  }
  const lines = readFileSync(path.join(src, file), "utf8").split("\n");
  lines.forEach((line, i) => {
    const m = line.match(/^\s*#\s*include\s+"([^"]+)"/);
    if (!m) return;
    const beside = path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1]));
    const target = files.has(m[1]) ? m[1] : files.has(beside) ? beside : null;
    if (!target) return; // generated or outside src/
    const to = layerOf(target);
    if (!to || to === from || from.may === null || from.may.includes(to.name)) return;
    faults.push(`src/${file}:${i + 1}: ${from.name} includes ${to.name} (${target})`);
  });
}
for (const f of faults) console.error(f);
if (faults.length) {
  console.error(`${faults.length} include(s) break the layer rules of docs/ARCHITECTURE.md`);
  process.exit(1);
}
console.log(`${files.size} files of src/ keep the layer rules`);
