// The shell operations the page may call ("op" messages). Each answers
// exactly once; operations that block (the credential store) run on the
// task pool.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/op_requests.h"
#include "shell/secrets.h"
#include "shell/shell_app.h"
#include "shell/shell_policy.h"
#include "updater/updater.h"
#include "utils/opener.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

// The address reaches the system opener only after read_open_url_request accepts it; a refused one
// is answered with that reader's failure and nothing is opened.
void open_url(const Json& args, Answer answer) {
    auto url = read_open_url_request(args);
    if (!url) return answer(url.failure());
    answer(json_result(utils::open_with_system(*url)));
}

// Uses the same opener as open_url, but hands it a folder: for a path that names a file,
// read_reveal_request gives the file's own folder.
void reveal(const Json& args, Answer answer) {
    auto folder = read_reveal_request(args);
    if (!folder) return answer(folder.failure());
    answer(json_result(utils::open_with_system(folder->string())));
}

void set_zoom(ShellApp& app, const Json& args, Answer answer) {
    auto factor = read_zoom_request(args);
    if (!factor) return answer(factor.failure());
    // WebKit takes the factor as it is, with 1.0 as normal size, so 1.5 shows the page at 150%.
    webkit_web_view_set_zoom_level(app.view(), *factor);
    answer(Json(nullptr));
}

void set_fullscreen(ShellApp& app, const Json& args, Answer answer) {
    auto on = read_fullscreen_request(args);
    if (!on) return answer(on.failure());
    if (*on) gtk_window_fullscreen(app.window());
    else gtk_window_unfullscreen(app.window());
    answer(Json(nullptr));
}

// The page names the language of the open book (else the interface's); the answer is the
// dictionary now checking, or null when none is installed for that language.
void set_spelling_language(ShellApp& app, const Json& args, Answer answer) {
    auto dictionary = read_spelling_language_request(args);
    if (!dictionary) return answer(dictionary.failure());
    // An empty result is not an error here: it becomes null below, while a malformed request has
    // already been answered as a failure.
    auto used = app.spelling().set_dictionary(*dictionary);
    answer(used ? Json(*used) : Json(nullptr));
}

void suggest_spelling(ShellApp& app, const Json& args, Answer answer) {
    auto word = read_spelling_word_request(args);
    if (!word) return answer(word.failure());
    auto verdict = app.spelling().check(*word);
    Json out = Json::object();
    out["correct"] = verdict.correct;
    out["suggestions"] = verdict.suggestions;
    answer(out);
}

// The words of the list that the dictionary does not know, in the list's order.
void check_spelling(ShellApp& app, const Json& args, Answer answer) {
    auto words = read_spelling_words_request(args);
    if (!words) return answer(words.failure());
    // Stays an array even when nothing is misspelt, so the page gets [] and not null. A misspelt
    // word that occurs twice in the list is returned twice.
    Json misspelt = Json::array();
    for (const auto& word : *words)
        if (!app.spelling().correct(word)) misspelt.push_back(word);
    answer(misspelt);
}

// Runs a core command for an operation that the menu commands serve.
void via_command(ShellApp& app, const std::string& command, Json args, Answer answer) {
    // The answer is passed on without std::move because it is still needed here: when dispatch
    // returns false, this line must give the reply itself.
    if (!app.core().dispatcher().dispatch(command, std::move(args), answer)) answer(fail(command_not_found(command)));
}

void secret(ShellApp& app, const std::string& op, const Json& args, Answer answer) {
    // The lock state is read on the calling thread, before a task is spawned, so a refusal never
    // reaches the credential store.
    auto request = read_secret_request(op, args, app.core().state().app_locked());
    if (!request) return answer(request.failure());
    std::string key = request->key;
    std::optional<std::string> value = request->value;
    // Captures copies, since op and args are references into the caller's message and the task may
    // run after that is gone.
    app.core().runtime().spawn([op, key, value, answer] {
        if (op == "secret.get") {
            auto r = secrets::get(key);
            if (!r) return answer(r.failure());
            // The outer result tells whether the store could be read, the inner optional whether
            // the item exists; a missing item is answered with null, not with an error.
            answer(*r ? Json(**r) : Json(nullptr));
        } else if (op == "secret.set") {
            // The dereference relies on read_secret_request filling value for "secret.set".
            answer(json_result(secrets::set(key, *value)));
        } else {
            // Every other name that run_op routes here ends in a removal, so a new "secret."
            // operation needs its own branch above this one.
            answer(json_result(secrets::remove(key)));
        }
    });
}

// Progress goes to the page as "updater-progress" {downloaded, total?}, at
// most every 50 ms and once more at the end; "updater-finished" follows a
// successful install.
void update(ShellApp& app, bool install, Answer answer) {
    // The task keeps app by reference. That holds at exit because olvane::run leaves through
    // std::_Exit, without destroying app under a running task.
    app.core().runtime().spawn(Lane::Slow, [&app, install, answer] {
        if (!install) return answer(app.updater().check());
        using Clock = std::chrono::steady_clock;
        // Starts at the clock's epoch, so the first progress call normally finds more than 50 ms
        // gone by and is reported at once.
        Clock::time_point last{};
        std::uint64_t sent = 0;
        std::optional<std::uint64_t> total;
        std::uint64_t downloaded = 0;
        auto send = [&] {
            Json p = Json::object();
            p["downloaded"] = downloaded;
            // Left out while the length is unknown, so the page can tell that from a total of 0.
            if (total) p["total"] = *total;
            (void)app.emit("updater-progress", p);
            sent = downloaded;
            last = Clock::now();
        };
        auto done = app.updater().download_and_install([&](std::uint64_t now, std::optional<std::uint64_t> length) {
            downloaded = now;
            total = length;
            // With calls at 0, 20, 40 and 60 ms, the first and last are sent; the two between only
            // update downloaded and total.
            if (Clock::now() - last >= std::chrono::milliseconds(50)) send();
        });
        // Sends what the 50 ms limit held back: with 900 bytes sent and 1000 downloaded, one more
        // event goes out; with both at 1000, none does. This also runs when the download or
        // install failed.
        if (downloaded != sent) send();
        if (done) (void)app.emit("updater-finished", nullptr);
        answer(json_result(done));
    });
}

}  // namespace

// The grant check comes before any argument is read. Each branch returns, so the answer is moved
// into one handler at most and is still usable by the branches after it.
void run_op(ShellApp& app, const std::string& op, const Json& args, Answer answer) {
    if (auto granted = check_granted(op); !granted) return answer(granted.failure());
    if (op == "dialog.message") return message_dialog(app, args, std::move(answer));
    if (op == "dialog.ask") return question_dialog(app, args, false, std::move(answer));
    if (op == "dialog.confirm") return question_dialog(app, args, true, std::move(answer));
    if (op == "dialog.open") return open_dialog(app, args, std::move(answer));
    if (op == "dialog.save") return save_dialog(app, args, std::move(answer));
    if (op == "opener.openUrl") return open_url(args, std::move(answer));
    if (op == "opener.revealItemInDir") return reveal(args, std::move(answer));
    if (op == "window.setZoom") return set_zoom(app, args, std::move(answer));
    if (op == "window.setFullscreen") return set_fullscreen(app, args, std::move(answer));
    if (op == "window.isFullscreen") return answer(Json(app.is_fullscreen()));
    if (op == "window.print") return answer(json_result(app.print_main_window()));
    if (op == "window.close") {
        // Answered before the close, which can destroy the view and with it the page that waits
        // for the reply.
        answer(Json(nullptr));
        return app.request_close();
    }
    if (op == "app.version") return answer(Json(OLVANE_VERSION));
    if (op == "app.exit" || op == "app.restart") {
        auto status = read_exit_request(args);
        // An invalid status is answered as a failure and the program keeps running.
        if (!status) return answer(status.failure());
        answer(Json(nullptr));
        return app.request_exit(*status, op == "app.restart");
    }
    if (op == "menu.setLabels") {
        Json a = Json::object();
        // The key is looked for first because args is const, and the JSON library does not allow
        // operator[] on a const object for a missing key. The command then always finds "labels",
        // null if the page left it out.
        a["labels"] = args.contains("labels") ? args["labels"] : Json(nullptr);
        return via_command(app, "set_menu_locale", std::move(a), std::move(answer));
    }
    if (op == "menu.setChecked") {
        Json a = Json::object();
        a["id"] = args.contains("id") ? args["id"] : Json(nullptr);
        a["checked"] = args.contains("checked") ? args["checked"] : Json(nullptr);
        return via_command(app, "set_menu_checkbox", std::move(a), std::move(answer));
    }
    if (op == "spelling.setLanguage") return set_spelling_language(app, args, std::move(answer));
    if (op == "spelling.suggest") return suggest_spelling(app, args, std::move(answer));
    if (op == "spelling.check") return check_spelling(app, args, std::move(answer));
    if (op == "updater.check") return update(app, false, std::move(answer));
    if (op == "updater.downloadAndInstall") return update(app, true, std::move(answer));
    // rfind with position 0 tests the prefix alone; the full name goes along so that secret can
    // choose the action.
    if (op.rfind("secret.", 0) == 0) return secret(app, op, args, std::move(answer));
    // Reached by a name that check_granted lets through but no branch above handles, so a new
    // operation needs both the grant and a branch.
    answer(fail("Operation not available: " + op));
}

}  // namespace olvane::shell
