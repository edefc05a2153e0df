// The shell operations the page may call ("op" messages). Each answers
// exactly once; operations that block (the credential store) run on the
// task pool.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/op_args.h"
#include "shell/secrets.h"
#include "shell/shell_app.h"
#include "shell/shell_policy.h"
#include "updater/updater.h"
#include "utils/opener.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

void open_url(const Json& args, Answer answer) {
    OpArgs a(args);
    auto url = a.required_text("url");
    if (!a.ok()) return answer(a.failure());
    if (!is_openable_url(url)) return answer(fail("Only mailto:, tel:, http:// and https:// addresses can be opened"));
    answer(json_result(utils::open_with_system(url)));
}

void reveal(const Json& args, Answer answer) {
    OpArgs a(args);
    auto path = a.required_text("path");
    if (!a.ok()) return answer(a.failure());
    std::error_code ec;
    fs::path p(path);
    if (!p.is_absolute() || !fs::exists(p, ec)) return answer(fail("Path not found: " + path));
    // File managers have no common "select this file" call; show its folder.
    const fs::path folder = fs::is_directory(p, ec) ? p : p.parent_path();
    answer(json_result(utils::open_with_system(folder.string())));
}

void set_zoom(ShellApp& app, const Json& args, Answer answer) {
    OpArgs a(args);
    auto factor = a.number("factor");
    if (!a.ok()) return answer(a.failure());
    if (!factor || !std::isfinite(*factor) || *factor <= 0 || *factor > 10)
        return answer(fail("The zoom factor must be a number between 0 and 10"));
    webkit_web_view_set_zoom_level(app.view(), *factor);
    answer(Json(nullptr));
}

void set_fullscreen(ShellApp& app, const Json& args, Answer answer) {
    OpArgs a(args);
    auto on = a.flag("fullscreen");
    if (!a.ok()) return answer(a.failure());
    if (!on) return answer(fail("missing `fullscreen`"));
    if (*on) gtk_window_fullscreen(app.window());
    else gtk_window_unfullscreen(app.window());
    answer(Json(nullptr));
}

// Runs a core command for an operation that the menu commands serve.
void via_command(ShellApp& app, const std::string& command, Json args, Answer answer) {
    if (!app.core().dispatcher().dispatch(command, std::move(args), answer)) answer(fail(command_not_found(command)));
}

void secret(ShellApp& app, const std::string& op, const Json& args, Answer answer) {
    OpArgs a(args);
    auto key = a.required_text("key");
    std::optional<std::string> value;
    if (op == "secret.set") value = a.required_text("value");
    if (!a.ok()) return answer(a.failure());
    if (!secrets::valid_key(key)) return answer(fail("Invalid credential key"));
    app.core().runtime().spawn([op, key, value, answer] {
        if (op == "secret.get") {
            auto r = secrets::get(key);
            if (!r) return answer(r.failure());
            answer(*r ? Json(**r) : Json(nullptr));
        } else if (op == "secret.set") {
            answer(json_result(secrets::set(key, *value)));
        } else {
            answer(json_result(secrets::remove(key)));
        }
    });
}

// Progress goes to the page as "updater-progress" {downloaded, total?}, at
// most every 50 ms and once more at the end; "updater-finished" follows a
// successful install.
void update(ShellApp& app, bool install, Answer answer) {
    app.core().runtime().spawn([&app, install, answer] {
        if (!install) return answer(app.updater().check());
        using Clock = std::chrono::steady_clock;
        Clock::time_point last{};
        std::uint64_t sent = 0;
        std::optional<std::uint64_t> total;
        std::uint64_t downloaded = 0;
        auto send = [&] {
            Json p = Json::object();
            p["downloaded"] = downloaded;
            if (total) p["total"] = *total;
            (void)app.emit("updater-progress", p);
            sent = downloaded;
            last = Clock::now();
        };
        auto done = app.updater().download_and_install([&](std::uint64_t now, std::optional<std::uint64_t> length) {
            downloaded = now;
            total = length;
            if (Clock::now() - last >= std::chrono::milliseconds(50)) send();
        });
        if (downloaded != sent) send();
        if (done) (void)app.emit("updater-finished", nullptr);
        answer(json_result(done));
    });
}

}  // namespace

void run_op(ShellApp& app, const std::string& op, const Json& args, Answer answer) {
    if (!is_granted_op(op)) return answer(fail("Operation not permitted: " + op));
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
        answer(Json(nullptr));
        return app.request_close();
    }
    if (op == "app.version") return answer(Json(OLVANE_VERSION));
    if (op == "app.exit" || op == "app.restart") {
        OpArgs a(args);
        auto code = a.number("code");
        if (!a.ok()) return answer(a.failure());
        int status = code && std::isfinite(*code) ? static_cast<int>(std::clamp(*code, 0.0, 255.0)) : 0;
        answer(Json(nullptr));
        return app.request_exit(status, op == "app.restart");
    }
    if (op == "menu.setLabels") {
        Json a = Json::object();
        a["labels"] = args.contains("labels") ? args["labels"] : Json(nullptr);
        return via_command(app, "set_menu_locale", std::move(a), std::move(answer));
    }
    if (op == "menu.setChecked") {
        Json a = Json::object();
        a["id"] = args.contains("id") ? args["id"] : Json(nullptr);
        a["checked"] = args.contains("checked") ? args["checked"] : Json(nullptr);
        return via_command(app, "set_menu_checkbox", std::move(a), std::move(answer));
    }
    if (op == "updater.check") return update(app, false, std::move(answer));
    if (op == "updater.downloadAndInstall") return update(app, true, std::move(answer));
    if (op.rfind("secret.", 0) == 0) return secret(app, op, args, std::move(answer));
    answer(fail("Operation not available: " + op));
}

}  // namespace olvane::shell
