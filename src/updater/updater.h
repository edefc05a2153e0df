#pragma once
//! Signed self-updates: read the maker's update manifest, compare versions,
//! download the package with progress, verify its minisign signature against
//! the public key compiled into the build, and install it over the program's
//! own files when they belong to a self-contained install.
//!
//! Everything here blocks on the network or the disk: call it off the main
//! thread. No GTK; the shell turns the results into page answers and events.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace olvane::updater {

//! What the updater needs to know: the build settings and this installation.
struct UpdaterConfig {
    //! Full URL of the update manifest; empty when the build names no host.
    std::string manifest_url;
    //! The updater's public key: base64 of a minisign public-key file
    //! (its comment line and key line), or the file's text itself.
    std::string public_key;
    //! The running version (semantic version text).
    std::string current_version;
    //! This platform's key in the manifest's "platforms" object ("linux-x86_64").
    std::string target;
    //! The folder that holds the program's own files (its executable's folder).
    std::filesystem::path install_dir;
};

//! The settings compiled into this build, for the running program.
UpdaterConfig build_config();

//! One update offered by the manifest.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    //! Where the package is downloaded from (http or https).
    std::string url;
    //! The package's minisign signature as the manifest carries it.
    std::string signature;
};

//! The update as the page receives it: {version, date?, body?}.
nlohmann::ordered_json to_page_json(const UpdateInfo& update);

//! Compares two semantic versions (a leading "v" is allowed); answers
//! <0, 0 or >0, or an error naming the text that is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

//! Bytes received so far and the announced length (absent when unknown).
using ProgressFn = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

//! Fetches the manifest and answers the update it offers when its version is
//! newer than the running one; none when there is nothing newer.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config);

//! Downloads the package, reporting progress after every chunk.
Result<std::string> download_package(const UpdateInfo& update, const ProgressFn& progress);

//! Verifies `data` against a minisign signature (base64 of a .minisig file,
//! or its text) and a public key (as in `UpdaterConfig::public_key`). Both
//! the plain ("Ed") and the prehashed ("ED", BLAKE2b-512) forms are accepted;
//! the key ids must match and the trusted comment's global signature must hold.
Status verify_signature(std::string_view data, std::string_view signature, std::string_view public_key);

//! Whether the program's own files may be replaced by the updater: a
//! self-contained install whose folder and files the user can write.
//! The error text says why not.
Status check_installable(const std::filesystem::path& install_dir);

//! Unpacks a verified package (a ZIP archive of the install folder's files)
//! over `install_dir`. Entries that would leave the folder are refused; on a
//! failure the files replaced so far are put back.
Status install_package(const std::filesystem::path& install_dir, std::string_view package);

//! The updater the shell keeps for the page: "updater.check" and
//! "updater.downloadAndInstall". Safe to call from several threads.
class Updater {
public:
    explicit Updater(UpdaterConfig config);

    //! Checks for an update: null, or {version, date?, body?}. A newer
    //! update is kept for `download_and_install`.
    Result<nlohmann::ordered_json> check();

    //! Downloads the update found by the last check, verifies its signature
    //! and installs it. Refuses to run without a checked update, and refuses
    //! to install anything whose signature does not verify.
    Status download_and_install(const ProgressFn& progress);

    const UpdaterConfig& config() const { return config_; }

private:
    UpdaterConfig config_;
    std::mutex mutex_;
    std::optional<UpdateInfo> pending_;
    std::atomic<bool> installing_{false};
};

}  // namespace olvane::updater
