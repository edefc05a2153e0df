/* The floor for the start-up benchmark: a bare WebKitGTK window of the same
 * size that loads an empty page from a custom scheme and gets one answer
 * through a script message handler with reply. It prints the page's clock
 * at the moment that answer arrived ("ready-at <ms>") and exits. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] = "<!doctype html><html><head><title>floor</title></head><body></body></html>";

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
    if (jsc_value_is_number(value)) {
        printf("ready-at %.0f\n", jsc_value_to_double(value));
        fflush(stdout);
        exit(0);
    }
    JSCValue *answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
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
    WebKitUserScript *script = webkit_user_script_new(
        "(async () => { const h = window.webkit.messageHandlers.bare; await h.postMessage('ping');"
        " h.postMessage(Date.now()); })();",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
