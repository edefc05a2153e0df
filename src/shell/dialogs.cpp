/*
 * Shows native GTK dialogs for the page and sends back what the user chose. The calls that carry
 * JSON arguments read them first and answer with the failure at once if they are bad, so no dialog
 * appears. Otherwise nothing blocks: the answer callback goes into a heap record that travels as
 * user data of the "response" signal, and the response handler answers and frees it. The page's
 * own alert, confirm and prompt go the same way, with a referenced WebKit script dialog in place
 * of that record. File dialogs also read and update the last used folder kept on the app.
 */
#include "shell/dialogs.h"

#include <cctype>
#include <filesystem>
#include <memory>

#include "shell/op_requests.h"
#include "shell/shell_app.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

// One pending dialog answer, owned by the dialog's "response" handler.
struct Pending {
    ShellApp* app;
    Answer answer;
    // True makes the answer a boolean, for ask and confirm alike; false answers null whichever
    // button was used.
    bool confirm = false;
    // Set for open pickers: the files picked, but not folders, are then recorded on the app.
    bool open = false;
    bool multiple = false;
    bool directory = false;
};

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    // Any other kind, "info" included, gets the information icon rather than an error.
    return GTK_MESSAGE_INFO;
}

GtkWidget* new_message(ShellApp& app, GtkMessageType type, const std::string& title, const std::string& message) {
    // The text is an argument of "%s", so a percent sign in the page's message is shown as it is
    // and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(app.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Olvane Ink" : title.c_str());
    return dialog;
}

// "*.docx" matching any letter case: GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // The character is unsigned because std::isalpha is undefined for negative values, which a
    // plain char can have for non-ASCII bytes.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            // Each letter becomes a set of its two cases: "docx" gives "*.[dD][oO][cC][xX]" and
            // "7z" gives "*.7[zZ]".
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // In brackets a wildcard character stands for itself: "a?" gives "*.[aA][?]".
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (path.empty()) return;
    std::error_code ec;
    fs::path p(path);
    // With no file name, file_dialog_start returns a folder ending in "/", which is handled here:
    // the folder is opened and no name is suggested.
    if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
        return;
    }
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    // A name to save under need not exist yet, so it is only filled in; a path to open is
    // preselected only if it exists.
    if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    // Taking ownership first frees the record on every way out. Closing the window gives a
    // response other than OK, so a question then answers false.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (pending->confirm) pending->answer(Json(response == GTK_RESPONSE_OK));
    else pending->answer(Json(nullptr));
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Stays null unless the user accepts, so a cancelled picker answers null even when several
    // files were allowed.
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        Json list = Json::array();
        for (GSList* n = names; n; n = n->next) {
            std::string path = static_cast<char*>(n->data);
            // The path is used here and on the next line before it is moved into the list; after
            // that move it must not be read.
            if (pending->open && !pending->directory) pending->app->record_pick(path);
            // The list is empty only for the first path, so that one alone sets the folder for the
            // next dialog: a picked folder itself, or the parent of a picked file.
            if (list.empty()) pending->app->set_last_dialog_folder(pending->directory ? fs::path(path) : fs::path(path).parent_path());
            list.push_back(std::move(path));
        }
        // The caller owns both the list and the strings in it.
        g_slist_free_full(names, g_free);
        if (pending->multiple) result = std::move(list);
        else if (!list.empty()) result = list[0];
    }
    // A native chooser is not a widget, so it goes away by dropping the reference that
    // gtk_file_chooser_native_new returned, not by gtk_widget_destroy.
    g_object_unref(dialog);
    pending->answer(std::move(result));
}

void file_dialog(ShellApp& app, const Json& args, bool save, Answer answer) {
    auto request = read_file_dialog_request(args, save);
    if (!request) return answer(request.failure());
    const auto& title = request->title;
    const bool dir = request->directory;
    const GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : (dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title ? title->c_str() : (save ? "Save" : "Open"), app.window(), action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser, request->filters);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, request->multiple);
    apply_default_path(chooser, request->default_path, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The answer is moved only now, after the early return above that still needed it. From here
    // on_chooser_response owns the record.
    auto* pending = new Pending{&app, std::move(answer)};
    pending->open = !save;
    pending->multiple = request->multiple;
    pending->directory = dir;
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Passes the user's choice to WebKit. The order matters: the entry is read while the dialog that
// holds it still exists, and the script dialog is closed only after its result is set, since
// closing lets the page's script go on. The last call drops the reference taken in
// on_script_dialog.
void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* script = static_cast<WebKitScriptDialog*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(script);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
    // A prompt left without OK answers null to the page: its text is set only on OK.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && response == GTK_RESPONSE_OK) {
        auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), "olvane-entry"));
        webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    webkit_script_dialog_close(script);
    webkit_script_dialog_unref(script);
}

}  // namespace

void message_dialog(ShellApp& app, const Json& args, Answer answer) {
    auto request = read_message_request(args);
    if (!request) return answer(request.failure());
    GtkWidget* dialog =
        new_message(app, message_type(request->kind.value_or("info")), request->title.value_or(""), request->message);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    auto* pending = new Pending{&app, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), pending);
    gtk_widget_show(dialog);
}

void question_dialog(ShellApp& app, const Json& args, bool confirm, Answer answer) {
    auto request = read_message_request(args);
    if (!request) return answer(request.failure());
    const auto& ok_label = request->ok_label;
    const auto& cancel_label = request->cancel_label;
    // Without a kind the box shows the question icon; with one it follows the same mapping as
    // message_dialog.
    GtkWidget* dialog = new_message(app, request->kind ? message_type(*request->kind) : GTK_MESSAGE_QUESTION,
                                    request->title.value_or(""), request->message);
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.value_or(confirm ? "Cancel" : "No").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or(confirm ? "OK" : "Yes").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* pending = new Pending{&app, std::move(answer)};
    // Set whatever the `confirm` parameter says: that one only picks the default button labels,
    // while both forms answer with a boolean.
    pending->confirm = true;
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), pending);
    gtk_widget_show(dialog);
}

namespace {
// The page's arguments with the folder the dialog starts in (see file_dialog_start).
Json with_start_folder(ShellApp& app, const Json& args) {
    Json start = args;
    if (!start.is_object()) return start;
    // A missing defaultPath, or one that is not a string, counts as an empty name.
    std::string name = start.contains("defaultPath") && start["defaultPath"].is_string() ? start["defaultPath"].get<std::string>() : "";
    std::error_code ec;
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::string documents = docs && fs::is_directory(docs, ec) ? docs : "";
    const fs::path& last = app.last_dialog_folder();
    // The remembered folder may have been removed since the last dialog, so it is used only if it
    // is still a directory; the error code keeps the check from throwing.
    std::string last_folder = !last.empty() && fs::is_directory(last, ec) ? last.string() : "";
    auto home = app.home_dir();
    start["defaultPath"] = file_dialog_start(name, last_folder, documents, home ? home->string() : "");
    return start;
}
}  // namespace

void open_dialog(ShellApp& app, const Json& args, Answer answer) {
    file_dialog(app, with_start_folder(app, args), false, std::move(answer));
}

void save_dialog(ShellApp& app, const Json& args, Answer answer) {
    file_dialog(app, with_start_folder(app, args), true, std::move(answer));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
    auto& app = *static_cast<ShellApp*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(script);
    // Other kinds of script dialog are left to WebKit's own handling.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return FALSE;
    const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* dialog = new_message(app, asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, "",
                                    webkit_script_dialog_get_message(script));
    if (asks) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        // Enter in the entry then presses the default button, which is OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        g_object_set_data(G_OBJECT(dialog), "olvane-entry", entry);
    }
    // The extra reference keeps the script dialog open after this handler returns, until
    // on_script_dialog_response closes it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response), webkit_script_dialog_ref(script));
    gtk_widget_show(dialog);
    return TRUE;
}

}  // namespace olvane::shell
