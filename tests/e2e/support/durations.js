// A node:test reporter that writes one line per finished test: milliseconds, outcome, file
// and name, tab-separated. The test runner reads these lines to list the slowest tests.
export default async function* durations(source) {
  for await (const event of source) {
    if (event.type !== "test:pass" && event.type !== "test:fail") continue;
    const { details, file, name, nesting } = event.data;
    // Suites and the per-file entries of an isolated run only add up their tests.
    if (details?.type === "suite" || (nesting === 0 && file && name === file)) continue;
    yield `${Math.round(details?.duration_ms ?? 0)}\t${event.type.slice(5)}\t${file ?? ""}\t${name}\n`;
  }
}
