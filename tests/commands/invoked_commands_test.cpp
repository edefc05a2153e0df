// The page may only call commands that exist: every literal command name the
// interface passes to `invoke` must be in the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "support/test_app.h"

namespace olvane::testing {
namespace {

// The cast keeps bytes above 127, as in UTF-8 text, from reaching std::isalnum as negative values,
// which is undefined. `$` counts because JavaScript allows it in identifiers.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The names in `invoke("name", …)` and `invoke<T>('name', …)` calls of one source text.
std::set<std::string> invoked_names(const std::string& src) {
    std::set<std::string> names;
    const std::string word = "invoke";
    // The search moves on by one character from the last hit, so any `continue` below drops that
    // hit without losing later ones.
    for (size_t at = src.find(word); at != std::string::npos; at = src.find(word, at + 1)) {
        // Only the left edge needs this test: `reinvoke(` stops here, while `invoked(` fails
        // later, since `d` is neither `<`, space nor `(`.
        if (at > 0 && ident_char(src[at - 1])) continue;
        size_t i = at + word.size();
        // Type arguments can nest, so depth is counted: `<Record<string, Array<number>>>` climbs
        // to 3 and the last `>` brings it back to 0. Unclosed, `i` ends past the text and the
        // bounds checks below reject the hit.
        if (i < src.size() && src[i] == '<') {
            int depth = 0;
            for (; i < src.size(); ++i) {
                if (src[i] == '<') ++depth;
                else if (src[i] == '>' && --depth == 0) break;
            }
            ++i;
        }
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
        if (i >= src.size() || src[i] != '(') continue;
        ++i;
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
        // A variable as first argument, as in `invoke(cmd, args)`, names nothing that can be
        // looked up.
        if (i >= src.size() || (src[i] != '"' && src[i] != '\'' && src[i] != '`')) continue;
        const char quote = src[i++];
        size_t end = src.find(quote, i);
        if (end == std::string::npos) continue;
        std::string name = src.substr(i, end - i);
        // A template with a placeholder names no single command.
        if (name.find("${") == std::string::npos) names.insert(name);
    }
    return names;
}

std::filesystem::path ui_src() { return std::filesystem::path(OLVANE_FIXTURES_DIR) / ".." / ".." / "ui" / "src"; }

std::map<std::string, std::string> names_in_interface() {
    std::map<std::string, std::string> where;
    // A missing directory makes the iterator throw, so a wrong path fails the test instead of
    // yielding an empty map.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui_src())) {
        if (!entry.is_regular_file()) continue;
        const auto path = entry.path();
        const std::string name = path.filename().string();
        const auto ext = path.extension();
        if (ext != ".ts" && ext != ".svelte" && ext != ".js") continue;
        // Tests and test doubles call made-up names on purpose.
        if (name.find(".test.") != std::string::npos || path.parent_path().filename() == "testing") continue;
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // emplace keeps the first file seen for a name, so a failure message cites one caller even
        // when several exist.
        for (const auto& n : invoked_names(text)) where.emplace(n, std::filesystem::relative(path, ui_src()).string());
    }
    return where;
}

TEST(InvokedCommands, TheScannerFindsLiteralNamesInEveryCallForm) {
    const std::string src = R"(
        invoke("get_books");
        await invoke<Book[]>( 'get_book', { id });
        invoke<Record<string, Array<number>>>(`get_nodes`, {});
        channel().invoke(cmd, args);
        reinvoke("not_this");
        invoke(`chat_${provider}`, {});
        const x = invoke
          ("save_setting", {});
    )";
    EXPECT_EQ(invoked_names(src), (std::set<std::string>{"get_books", "get_book", "get_nodes", "save_setting"}));
}

TEST(InvokedCommands, TheInterfaceCallsTheAssistantCommandsByName) {
    // These names must turn up in the real sources, which shows that the walk and the scanner
    // reach them.
    auto names = names_in_interface();
    for (const char* command : {"chat_claude", "chat_openai", "chat_gemini", "chat_ollama", "get_setting"})
        EXPECT_TRUE(names.count(command)) << command;
}

// Enabled once the export and import commands are in the table as well.
TEST(InvokedCommands, EveryCommandTheInterfaceInvokesIsRegistered) {
    TestCore core(false);
    auto names = names_in_interface();
    // With an empty map the loop below would pass without checking anything.
    ASSERT_FALSE(names.empty());
    for (const auto& [name, file] : names)
        EXPECT_TRUE(core.core().dispatcher().has(name)) << name << " (invoked in " << file << ") is not registered";
}

}  // namespace
}  // namespace olvane::testing
