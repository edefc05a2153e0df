/* The floor for the keystroke benchmark: a bare WebKitGTK window of the same
 * size whose page is one contenteditable holding the same 50,000 words (500
 * paragraphs of 100, of the same prose), typed into the same way as the
 * editor: real key events (the benchmark types them with xdotool when the page
 * asks with a "type" line), each from its keydown to the frame after it, in
 * the middle and at the end, after a warm-up run of keys that are not
 * counted. It prints the page's lines ("keystroke_50k_words_bare_p50_ms <ms>",
 * ...) and exits when the page says "done". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../bare_window.h"

static const char page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>floor</title><style>"
    "body{margin:0} #ed{font:18px/1.5 serif;white-space:pre-wrap;word-wrap:break-word;"
    "padding:48px 64px 24px;outline:none;max-width:760px;margin:0 auto}"
    "#ed p{margin:0} #ed p+p{margin-top:1em}"
    "</style></head><body><div id='ed' contenteditable='true' spellcheck='true'></div><script>"
    "(async () => {"
    "  const post = (s) => window.webkit.messageHandlers.bare.postMessage(s);"
    "  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));"
    "  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
    "  const pct = (list, p) => { const s = [...list].sort((a, b) => a - b);"
    "    return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]; };"
    "  const prose = ('the quiet river moved slow beneath an old stone bridge while children watched from the ' +"
    "    'bank and their mother called them home for supper before the light turned behind a hill ' +"
    "    'where sheep stood near a small farm house with green shutter open window warm bread on ' +"
    "    'table letter waiting by door brother had written about winter coming early city street ' +"
    "    'full of snow train late every morning people hurried past shop lamp glowing soft through ' +"
    "    'fog she saw each page twice then paper went back inside drawer beside ring').split(' ');"
    "  const words = (n) => Array.from({ length: n }, (_, i) => prose[i % prose.length]).join(' ');"
    "  const ed = document.getElementById('ed');"
    "  for (let i = 0; i < 500; i++) { const p = document.createElement('p'); p.textContent = words(100); ed.append(p); }"
    "  ed.focus();"
    "  const sel = window.getSelection();"
    "  sel.selectAllChildren(ed.lastElementChild);"
    "  sel.collapseToEnd();"
    "  await painted();"
    "  const typed = (where, count) => new Promise((resolve) => {"
    "    const times = [];"
    "    const onKey = (e) => {"
    "      if (e.key.length !== 1) return;"
    "      const now = performance.now();"
    "      const t0 = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 5000 ? e.timeStamp : now;"
    "      requestAnimationFrame(() => setTimeout(() => {"
    "        times.push(performance.now() - t0);"
    "        if (times.length === count) { window.removeEventListener('keydown', onKey, true); resolve(times); }"
    "      }, 0));"
    "    };"
    "    window.addEventListener('keydown', onKey, true);"
    "    post(`type ${where} ${count}`);"
    "  });"
    "  sel.selectAllChildren(ed.children[100]);"
    "  sel.collapseToEnd();"
    "  await painted();"
    "  await sleep(300);"
    "  await typed('warm-up', 30);"
    "  await sleep(1000);"
    "  for (const where of ['middle', 'end']) {"
    "    sel.selectAllChildren(where === 'middle' ? ed.children[250] : ed.lastElementChild);"
    "    sel.collapseToEnd();"
    "    await painted();"
    "    await sleep(300);"
    "    const keys = await typed(where, 240);"
    "    const name = where === 'end' ? 'keystroke_50k_words_bare' : 'keystroke_50k_words_middle_bare';"
    "    post(`${name}_p50_ms ${pct(keys, 50).toFixed(2)}`);"
    "    post(`${name}_p95_ms ${pct(keys, 95).toFixed(2)}`);"
    "  }"
    "  post('done');"
    "})().catch((e) => window.webkit.messageHandlers.bare.postMessage(`fail ${e}`));"
    "</script></body></html>";

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)m;
    (void)data;
    char *line = jsc_value_to_string(value);
    printf("%s\n", line);
    fflush(stdout);
    int finished = strcmp(line, "done") == 0 || strncmp(line, "fail", 4) == 0;
    g_free(line);
    bare_answer(value, reply);
    if (finished) exit(0);
    return TRUE;
}

int main(int argc, char **argv) { return bare_window_run(&argc, &argv, page, G_CALLBACK(on_message), NULL); }
