#pragma once
// Checks EPUB packages the tests make with epubcheck (several packages at
// once, each in its own JVM, in parallel); zip_parts.h reads them back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"

namespace olvane::testing {

inline constexpr const char* kEpubcheckJar = "/usr/share/java/epubcheck.jar";

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! epubcheck's findings per package (errors, warnings and fatal errors, one
//! line each); an empty list means the package passed cleanly. A package
//! whose check could not run gets one line saying so.
inline std::vector<std::vector<std::string>> epubcheck(const std::vector<std::filesystem::path>& epubs,
                                                      std::size_t at_once = 4) {
    std::vector<pid_t> pids;
    std::vector<std::filesystem::path> reports;
    auto wait_for = [&](std::size_t i) {
        if (pids[i] <= 0) return;
        int status = 0;
        while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
        }
        pids[i] = 0;
    };
    for (const auto& epub : epubs) {
        // A JVM each: at most `at_once` run together on a shared machine.
        if (pids.size() >= at_once) wait_for(pids.size() - at_once);
        const auto report = std::filesystem::path(epub.string() + ".check.json");
        std::filesystem::remove(report);
        reports.push_back(report);
        // A short run: the client compiler alone and the serial collector start fastest.
        std::vector<std::string> argv = {"java", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar", kEpubcheckJar,
                                         epub.string(), "--json", report.string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "java", &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    std::vector<std::vector<std::string>> out(epubs.size());
    for (std::size_t i = 0; i < epubs.size(); ++i) {
        wait_for(i);
        const auto report = nlohmann::json::parse(file_bytes(reports[i]), nullptr, false);
        if (!report.is_object() || !report.contains("messages")) {
            out[i].push_back("epubcheck did not run on " + epubs[i].string());
            continue;
        }
        for (const auto& m : report["messages"]) {
            const std::string severity = m.value("severity", "");
            if (severity != "ERROR" && severity != "WARNING" && severity != "FATAL") continue;
            std::string where;
            if (m.contains("locations") && m["locations"].is_array() && !m["locations"].empty())
                where = m["locations"][0].value("path", "") + ":" + std::to_string(m["locations"][0].value("line", -1));
            out[i].push_back(severity + " " + m.value("ID", "") + " " + where + " " + m.value("message", ""));
        }
        std::filesystem::remove(reports[i]);
    }
    return out;
}

}  // namespace olvane::testing
