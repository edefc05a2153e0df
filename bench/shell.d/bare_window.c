/* The floor for the start-up benchmark: a bare WebKitGTK window of the same
 * size that loads an empty page from a custom scheme and gets one answer
 * through a script message handler with reply. It prints the page's clock
 * at the moment that answer arrived ("ready-at <ms>") and exits. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../bare_window.h"

static const char page[] = "<!doctype html><html><head><title>floor</title></head><body></body></html>";

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)m;
    (void)data;
    if (jsc_value_is_number(value)) {
        printf("ready-at %.0f\n", jsc_value_to_double(value));
        fflush(stdout);
        exit(0);
    }
    bare_answer(value, reply);
    return TRUE;
}

int main(int argc, char **argv) {
    return bare_window_run(&argc, &argv, page, G_CALLBACK(on_message),
                           "(async () => { const h = window.webkit.messageHandlers.bare; await h.postMessage('ping');"
                           " h.postMessage(Date.now()); })();");
}
