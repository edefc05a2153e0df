/* The bare WebKitGTK window the floor figures measure against: the window
 * size of the program, an ephemeral context, one page served from the
 * "bare" scheme and a script message handler "bare" with reply. */
#pragma once
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "../src/shell/cpu_painting.h"

static void bare_serve_page(WebKitURISchemeRequest *request, gpointer page) {
    const char *html = page;
    GInputStream *stream = g_memory_input_stream_new_from_data(html, (gssize)strlen(html), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(html), "text/html");
    g_object_unref(stream);
}

/* Answers a page's message with true. */
static void bare_answer(JSCValue *value, WebKitScriptMessageReply *reply) {
    JSCValue *answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

/* Shows `page` (with `user_script` run at its end when not NULL) and runs
 * the main loop; `on_message` gets every message the page sends. */
static int bare_window_run(int *argc, char ***argv, const char *page, GCallback on_message, const char *user_script) {
    /* Painted as the program paints, on the CPU when the machine has no GPU. */
    olvane_choose_cpu_painting();
    gtk_init(argc, argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    WebKitWebContext *context = webkit_web_context_new_ephemeral();
    /* BARE_SPELLING=<dictionary> turns on the engine's spell checking in that language, as
     * the program has it, for a floor that checks the words it is typed. */
    const char *spelling = getenv("BARE_SPELLING");
    if (spelling && *spelling) {
        const char *languages[] = {spelling, NULL};
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        webkit_web_context_set_spell_checking_languages(context, languages);
    }
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_web_context_register_uri_scheme(context, "bare", bare_serve_page, (gpointer)page, NULL);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", on_message, NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
    if (user_script) {
        WebKitUserScript *script = webkit_user_script_new(user_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
    }
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
