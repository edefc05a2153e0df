#pragma once
// Checks EPUB packages the tests make: epubcheck (several packages at once,
// each in its own JVM, in parallel) and xmllint on every XML part.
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
#include <zip.h>

#include "convert/pdf_tools.h"

namespace olvane::testing {

inline constexpr const char* kEpubcheckJar = "/usr/share/java/epubcheck.jar";

//! The entries of a ZIP archive, in archive order: name, bytes, stored flag.
struct ZipPart {
    std::string name;
    std::string bytes;
    bool stored = false;
    std::time_t mtime = 0;
};

inline std::vector<ZipPart> unzip_parts(const std::string& bytes) {
    std::vector<ZipPart> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (src) zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipPart part;
        part.name = st.name;
        part.stored = st.comp_method == ZIP_CM_STORE;
        part.mtime = st.mtime;
        part.bytes.resize(st.size);
        if (zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, part.bytes.data(), part.bytes.size());
            zip_fclose(f);
        }
        out.push_back(std::move(part));
    }
    zip_close(archive);
    return out;
}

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

//! The XML parts of a package (everything but "mimetype", the stylesheet
//! and pictures other than SVG) checked by one xmllint call; empty when all
//! are well-formed, else the names of the parts written for a look.
inline std::string xmllint_parts(const std::string& epub_bytes, const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    std::vector<std::string> argv = {"xmllint", "--noout"};
    std::string names;
    for (const auto& part : unzip_parts(epub_bytes)) {
        const auto& n = part.name;
        const bool xml = n.ends_with(".xml") || n.ends_with(".xhtml") || n.ends_with(".opf") || n.ends_with(".ncx") ||
                         n.ends_with(".svg");
        if (!xml) continue;
        const auto path = scratch / (std::to_string(argv.size()) + ".xml");
        std::ofstream(path, std::ios::binary) << part.bytes;
        argv.push_back(path.string());
        names += n + " ";
    }
    if (argv.size() == 2) return "no XML parts";
    if (!run_tool(argv)) return "xmllint rejected one of: " + names + "(in " + scratch.string() + ")";
    std::filesystem::remove_all(scratch);
    return {};
}

}  // namespace olvane::testing
