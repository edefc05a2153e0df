// The floor of a PDF export: the Typst compiler alone in a warm Node
// process, on the same source and fonts the export uses.
//   node bare_worker.js MAIN.typ FONTS_DIR RUNS
// Prints one line: the median milliseconds of compile + PDF.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { NodeCompiler } = require(path.join(__dirname, '../../typst-worker/node_modules/@myriaddreamin/typst-ts-node-compiler'));

const [mainPath, fontsDir, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const main = fs.readFileSync(mainPath, 'utf8');
const fonts = fs.existsSync(fontsDir)
  ? fs.readdirSync(fontsDir).filter((f) => /\.(ttf|otf)$/i.test(f)).map((f) => fs.readFileSync(path.join(fontsDir, f)))
  : [];
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'olvane-bare-'));
// Collections are read from their files, as the export's worker reads them.
const collections = fs.existsSync(fontsDir)
  ? fs.readdirSync(fontsDir).filter((f) => /\.(ttc|otc)$/i.test(f)).map((f) => path.resolve(fontsDir, f))
  : [];
const args = { workspace: root };
args.fontArgs = [];
if (fonts.length) args.fontArgs.push({ fontBlobs: fonts });
if (collections.length) args.fontArgs.push({ fontPaths: collections });
// As the export's worker: the shipped fonts alone, none of the system's
// (the compiler reads the fontconfig file named here while it is built).
const fontConfig = path.join(root, 'fonts.conf');
fs.writeFileSync(fontConfig, `<?xml version="1.0"?>\n<fontconfig><dir>${path.join(root, 'none')}</dir></fontconfig>\n`);
if (args.fontArgs.length) process.env.FONTCONFIG_FILE = fontConfig;
const compiler = NodeCompiler.create(args);
delete process.env.FONTCONFIG_FILE;
fs.rmSync(fontConfig);

function once(i) {
  const start = process.hrtime.bigint();
  // A different last line each run, as the export side gets.
  const result = compiler.compile({ mainFileContent: main + `\n// run ${i}\n` });
  const error = result.takeError();
  if (error) throw new Error('compile failed');
  const pdf = compiler.pdf(result.result);
  if (pdf.length < 100) throw new Error('empty PDF');
  compiler.evictCache(10);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

once(-1);
const times = [];
for (let i = 0; i < runs; i++) times.push(once(i));
times.sort((a, b) => a - b);
const mid = times.length % 2 ? times[(times.length - 1) / 2] : (times[times.length / 2 - 1] + times[times.length / 2]) / 2;
process.stdout.write(mid.toFixed(2) + '\n');
fs.rmSync(root, { recursive: true, force: true });
