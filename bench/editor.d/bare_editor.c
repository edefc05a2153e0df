/* The floor for the keystroke benchmark: a bare WebKitGTK window of the same
 * size whose page is one contenteditable holding the same 50,000 words (500
 * paragraphs of 100), typed into the same way as the editor (the browser's own
 * insertText at the end, one character per 120 ms, to the next painted frame).
 * It prints the page's lines ("keystroke_50k_words_bare_p50_ms <ms>", ...)
 * and exits when the page says "done". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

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

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)m;
    (void)data;
    char *line = jsc_value_to_string(value);
    printf("%s\n", line);
    fflush(stdout);
    int finished = strcmp(line, "done") == 0 || strncmp(line, "fail", 4) == 0;
    g_free(line);
    JSCValue *answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (finished) exit(0);
    return TRUE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    WebKitWebContext *context = webkit_web_context_new_ephemeral();
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
