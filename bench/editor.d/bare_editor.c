/* The floor for the keystroke benchmark: a bare WebKitGTK window of the same
 * size whose page is one contenteditable holding the same 50,000 words (500
 * paragraphs of 100), typed into the same way as the editor (the browser's own
 * insertText at the end, one character per 120 ms, to the next painted frame).
 * It prints the page's lines ("keystroke_50k_words_bare_p50_ms <ms>", ...)
 * and exits when the page says "done". */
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
    "  const words = (n) => Array.from({ length: n }, (_, i) => `word${i % 97}`).join(' ');"
    "  const ed = document.getElementById('ed');"
    "  for (let i = 0; i < 500; i++) { const p = document.createElement('p'); p.textContent = words(100); ed.append(p); }"
    "  ed.focus();"
    "  const sel = window.getSelection();"
    "  sel.selectAllChildren(ed.lastElementChild);"
    "  sel.collapseToEnd();"
    "  await painted();"
    "  await sleep(500);"
    "  const keys = [];"
    "  for (let i = 0; i < 200; i++) {"
    "    const t0 = performance.now();"
    "    document.execCommand('insertText', false, i % 6 === 5 ? ' ' : 'k');"
    "    await painted();"
    "    keys.push(performance.now() - t0);"
    "    await sleep(120);"
    "  }"
    "  post(`keystroke_50k_words_bare_p50_ms ${pct(keys, 50).toFixed(2)}`);"
    "  post(`keystroke_50k_words_bare_p95_ms ${pct(keys, 95).toFixed(2)}`);"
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
