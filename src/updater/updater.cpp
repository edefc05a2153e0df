/*
 * Finds a newer release through a manifest, downloads its package, verifies the minisign signature
 * and swaps the files into the program's own folder. `check` leaves the offer in `pending_` and
 * `download_and_install` acts on it, so a check has to come first. The package stays in memory
 * from download to unpacking, and on that path the install folder is not touched before the
 * signature has matched. Files are staged inside the folder, then renamed into place one by one,
 * with the old ones kept for a rollback. A mutex guards the offer, and an atomic flag admits one
 * installation at a time.
 */
#include "updater/updater.h"

#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "utils/http.h"
#include "utils/random.h"
#include "utils/text.h"

namespace olvane::updater {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Both answers are read whole into memory, so each has a ceiling: 1 MiB for the manifest and 512
// MiB for the package.
constexpr std::uint64_t kMaxManifest = 1u << 20;
constexpr std::uint64_t kMaxPackage = std::uint64_t(512) << 20;
// Progress is reported in steps of this size, so that a large package does
// not flood the page with events.
constexpr std::uint64_t kProgressStep = 256 * 1024;

// ---- versions ----

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    // The dot-separated identifiers after the dash, so "1.2.0-rc.1" gives "rc" and "1"; empty for
    // a full release, which `compare_versions` relies on.
    std::vector<std::string> pre;
};

// An empty string is not a number here, which is what makes "1..3" fail as a version.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    // Nineteen digits are the most that always fit: 9999999999999999999 is below the 64-bit limit
    // of 18446744073709551615, while twenty digits could overflow.
    if (!all_digits(s) || s.size() > 19) return false;
    out = 0;
    for (char c : s) out = out * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
}

// Reads major.minor.patch with an optional leading "v", pre-release and build part. All three
// numbers are required, and anything malformed gives no version rather than a partial one.
std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The build part is dropped before the dash is looked for, since it may hold a dash itself:
    // "1.0.0+a-b" is the plain release 1.0.0.
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view core = text, pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
    }
    Version v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = core.find('.', start);
        if ((i < 2) != (end != std::string_view::npos)) return std::nullopt;
        if (end == std::string_view::npos) end = core.size();
        if (!parse_number(core.substr(start, end - start), *parts[i])) return std::nullopt;
        start = end + 1;
    }
    size_t s = 0;
    // `<=` gives a trailing dot one more round: for "rc." the start reaches 3, the size, and the
    // empty identifier found there refuses the version.
    while (!pre.empty() && s <= pre.size()) {
        size_t e = pre.find('.', s);
        if (e == std::string_view::npos) e = pre.size();
        std::string_view id = pre.substr(s, e - s);
        if (id.empty()) return std::nullopt;
        for (char c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
        v.pre.emplace_back(id);
        s = e + 1;
    }
    return v;
}

// Numeric identifiers are compared as text, so they may be of any length without overflowing: the
// shorter is the smaller ("9" before "10"), and at equal length text order is number order.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- minisign ----

void sodium_ready() {
    // A function-local static is initialised once even when several threads arrive together, so
    // later calls cost nothing.
    static const int ready = sodium_init();
    (void)ready;
}

std::string trim_line(std::string_view s) { return std::string(utils::trim(s, " \t\r")); }

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    if (clean.empty()) return std::nullopt;
    // Decoded data is never longer than its base64 text, so this size is enough; it is cut to the
    // real length on success.
    std::vector<unsigned char> out(clean.size());
    size_t len = 0;
    // Padded text is tried first, then unpadded. With no end pointer given, the decoder refuses
    // trailing characters it could not use.
    for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        if (sodium_base642bin(out.data(), out.size(), clean.data(), clean.size(), nullptr, &len, nullptr, variant) == 0) {
            out.resize(len);
            return out;
        }
    }
    return std::nullopt;
}

// A minisign file as given: its text, or base64 of its text.
std::optional<std::vector<std::string>> file_lines(std::string_view given) {
    std::string text;
    std::string_view trimmed = given;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    // The fixed first line of a minisign file tells the plain form from the base64 form; the
    // decoded text must begin with it too.
    if (trimmed.starts_with("untrusted comment:")) {
        text = std::string(trimmed);
    } else {
        auto bytes = from_base64(trimmed);
        if (!bytes) return std::nullopt;
        text.assign(bytes->begin(), bytes->end());
        if (!std::string_view(text).starts_with("untrusted comment:")) return std::nullopt;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim_line(std::string_view(text).substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The key id only tells which key was used; the signature check itself rests on `key`.
struct PublicKey {
    unsigned char key_id[8];
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

Result<PublicKey> parse_public_key(std::string_view given) {
    if (given.empty()) return fail("No updater public key is configured in this build; updates cannot be verified");
    auto lines = file_lines(given);
    if (!lines || lines->size() < 2) return fail("Invalid updater public key");
    auto raw = from_base64((*lines)[1]);
    // The decoded line is 42 bytes: the two letters "Ed", 8 bytes of key id and a 32-byte Ed25519
    // key. The exact size test is what makes the fixed offsets below valid.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("Invalid updater public key");
    PublicKey pk;
    std::copy(raw->begin() + 2, raw->begin() + 10, pk.key_id);
    std::copy(raw->begin() + 10, raw->end(), pk.key);
    return pk;
}

// ---- installing ----

// A package entry as a relative path that stays inside the install folder.
std::optional<fs::path> safe_entry(std::string_view name) {
    // A leading slash would replace the install folder when the paths are joined, and a backslash
    // is refused rather than taken as part of a file name.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path out;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        // Dot parts are refused outright instead of being resolved, so "a/../b" fails although it
        // would stay inside. Empty parts are skipped: "a//b" becomes "a/b" and "lib/" becomes
        // "lib".
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) out /= std::string(part);
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

struct ZipCloser {
    // The archive is only read, so it is discarded instead of closed, which would be the call that
    // writes changes back.
    void operator()(zip_t* z) const { zip_discard(z); }
};

struct Staged {
    // `relative` is the place below the install folder, `staged` the unpacked copy waiting to be
    // moved there.
    fs::path relative;
    fs::path staged;
};

}  // namespace

// ---- public functions ----

UpdaterConfig build_config() {
    UpdaterConfig config;
    const std::string host = build::kMakerHost;
    // Without a host the address stays empty, and `check_for_update` then fails with a message
    // instead of sending a request.
    if (!host.empty()) config.manifest_url = utils::http::url_on_host(host, "/app/latest.json");
    config.public_key = build::kUpdaterPublicKey;
    config.current_version = OLVANE_VERSION;
    utsname u{};
    // This must equal a key of the manifest's "platforms" object, for example "linux-x86_64".
    config.target = std::string("linux-") + (uname(&u) == 0 ? u.machine : "unknown");
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the folder stays empty, and `check_installable` refuses an
    // empty folder.
    if (!ec) config.install_dir = exe.parent_path();
    return config;
}

// The page gets only what it displays; the package address and signature stay behind in
// `pending_`. An absent date or text leaves its key out instead of giving null.
Json to_page_json(const UpdateInfo& update) {
    Json j = Json::object();
    j["version"] = update.version;
    if (update.date) j["date"] = *update.date;
    if (update.body) j["body"] = *update.body;
    return j;
}

// Returns -1, 0 or 1, or a failure that quotes the version which cannot be read. The three numbers
// decide first and the pre-release only on a tie; build parts play no role.
Result<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    if (!va) return fail(fmt::format("Invalid version: {}", a));
    auto vb = parse_version(b);
    if (!vb) return fail(fmt::format("Invalid version: {}", b));
    auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
    if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
    // A pre-release sorts before its release.
    if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
    // The first differing identifier decides. When one list is the start of the other, the longer
    // is newer: "1.2.0-rc.1" comes after "1.2.0-rc".
    for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
    if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
    return 0;
}

// An empty optional means that there is nothing newer, while a failure means that the question
// could not be answered; callers must keep the two apart.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config) {
    if (config.manifest_url.empty()) return fail("Updates are not available: this build has no maker host configured");
    utils::http::Request request;
    request.url = config.manifest_url;
    request.timeout = std::chrono::seconds(30);
    request.max_body = kMaxManifest;
    auto response = utils::http::perform(request);
    if (!response) return response.failure();
    if (response->status < 200 || response->status > 299)
        return fail("Server returned status: " + utils::http::status_line(response->status));

    // With exceptions turned off, broken JSON comes back as a discarded value and is reported like
    // any other failure.
    Json manifest = Json::parse(response->body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return fail("Invalid update manifest: not a JSON object");
    // A field of the wrong type counts as absent, so a numeric "version" is reported as no
    // version.
    auto text = [&](const Json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text(manifest, "version");
    if (!version) return fail("Invalid update manifest: no version");
    auto newer = compare_versions(*version, config.current_version);
    if (!newer) return fail("Invalid update manifest: " + newer.error());
    // An equal or older version is no update, so a manifest that falls back to an earlier release
    // offers nothing.
    if (*newer <= 0) return std::optional<UpdateInfo>();

    UpdateInfo info;
    info.version = *version;
    if (version->starts_with('v') || version->starts_with('V')) info.version = version->substr(1);
    info.date = text(manifest, "pub_date");
    info.body = text(manifest, "notes");
    // The address and signature are read from the top level unless there is a "platforms" object.
    // Once there is one, it must hold an entry for this target; the top level is then no fallback.
    const Json* package = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        auto mine = platforms->find(config.target);
        if (mine == platforms->end() || !mine->is_object())
            return fail(fmt::format("The update {} has no package for this platform ({})", info.version, config.target));
        package = &*mine;
    }
    auto url = text(*package, "url");
    if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
        return fail("Invalid update manifest: no package address");
    info.url = *url;
    // A missing signature does not fail the check: the update can still be shown, and
    // `download_and_install` refuses it before downloading.
    info.signature = text(*package, "signature").value_or("");
    return std::optional<UpdateInfo>(std::move(info));
}

Result<std::string> download_package(const UpdateInfo& update, const ProgressFn& progress) {
    std::uint64_t reported = 0;
    utils::http::Request request;
    request.url = update.url;
    // A package may be large: no total limit, but a stalled transfer ends.
    request.timeout = std::chrono::milliseconds(0);
    request.connect_timeout = std::chrono::seconds(30);
    request.stall_timeout = std::chrono::seconds(30);
    request.max_body = kMaxPackage;
    request.on_chunk = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // A report needs 256 KiB since the last one, or the end of a transfer whose total is
        // known. In 100 KiB chunks of a 500 KiB package, the page hears at 300 and 500 KiB.
        if (progress && (received - reported >= kProgressStep || (total && received == *total))) {
            reported = received;
            progress(received, total);
        }
        return true;
    };
    auto response = utils::http::perform(request);
    if (!response) return fail("Update download failed: " + response.error());
    if (response->status < 200 || response->status > 299)
        return fail("Update download failed: Server returned status: " + utils::http::status_line(response->status));
    // Without a known total the last stretch may have gone unreported, so the finished size is
    // sent here as both received and total. The comparison prevents a second final report.
    if (progress && reported != response->body.size()) progress(response->body.size(), response->body.size());
    return std::move(response->body);
}

// Needs two signatures to hold under the same key: one over the package, and the global one over
// that signature and the trusted comment. The build's key is read first, so a build without one
// says so whatever the signature looks like.
Status verify_signature(std::string_view data, std::string_view signature, std::string_view public_key) {
    sodium_ready();
    auto pk = parse_public_key(public_key);
    if (!pk) return pk.failure();
    if (signature.empty()) return fail("The update is not signed");
    auto lines = file_lines(signature);
    if (!lines || lines->size() < 4) return fail("Invalid update signature");
    auto sig = from_base64((*lines)[1]);
    // The layout follows the key's: two algorithm letters, 8 bytes of key id and a 64-byte
    // signature, 74 bytes in all.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return fail("Invalid update signature");
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!std::string_view((*lines)[2]).starts_with(kTrusted)) return fail("Invalid update signature");
    const std::string trusted = (*lines)[2].substr(kTrusted.size());
    auto global = from_base64((*lines)[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("Invalid update signature");

    // Comparing the ids first gives a different signing key its own message, instead of one that
    // suggests a damaged package.
    if (!std::equal(sig->begin() + 2, sig->begin() + 10, pk->key_id))
        return fail("The update was signed with a different key than this build trusts");
    const unsigned char* sig_bytes = sig->data() + 10;
    int ok = -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // "Ed" signs the package bytes themselves, while "ED" signs their 64-byte BLAKE2b hash. The
    // hash length must stay at the maximum, as another length gives a different hash.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        ok = crypto_sign_verify_detached(sig_bytes, bytes, data.size(), pk->key);
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk->key);
    } else {
        return fail("Unsupported update signature algorithm");
    }
    if (ok != 0) return fail("The update's signature does not match the downloaded package");

    // The trusted comment is signed together with the signature.
    std::vector<unsigned char> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
    // The signed message is the 64 signature bytes followed directly by the comment text, without
    // its "trusted comment: " prefix.
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk->key) != 0)
        return fail("The update signature's trusted comment does not verify");
    return {};
}

Status check_installable(const fs::path& install_dir) {
    std::error_code ec;
    if (install_dir.empty()) return fail("Cannot tell where this program is installed");
    // Links are resolved first, so a path that only leads into /usr is recognised by the test
    // below, which compares text.
    fs::path dir = fs::canonical(install_dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail(fmt::format("Cannot find the program's folder: {}", install_dir.string()));
    const std::string shown = dir.string();
    // Files below /usr belong to the system's package manager, whoever may write them.
    if (shown == "/usr" || shown.starts_with("/usr/"))
        return fail(fmt::format(
            "This copy of Olvane Ink in {} is managed by the system's package manager and cannot update itself; "
            "please update it with your package manager",
            shown));
    auto refuse = [&](const fs::path& p) {
        return fail(fmt::format(
            "This copy of Olvane Ink cannot update itself because {} is not writable; "
            "updates install only into a self-contained installation that you can write to",
            p.string()));
    };
    // Adding and renaming entries takes both write and search permission on the folder itself.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return refuse(dir);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // `access` follows links and would judge the file a link points to, yet the install step
        // renames the link itself.
        if (entry.is_symlink(ec)) continue;
        if (::access(entry.path().c_str(), W_OK) != 0) return refuse(entry.path());
    }
    if (ec) return fail(fmt::format("Cannot read the program's folder {}: {}", shown, ec.message()));
    return {};
}

// Unpacks and installs the bytes as given without looking at a signature, so the caller must have
// verified them. Files in the folder that the package does not name are left alone.
Status install_package(const fs::path& install_dir, std::string_view package) {
    if (auto ok = check_installable(install_dir); !ok) return ok;
    std::error_code ec;
    const fs::path dir = fs::canonical(install_dir, ec);
    if (ec) return fail(fmt::format("Cannot find the program's folder: {}", install_dir.string()));

    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 leaves the buffer with the caller: libzip reads from `package` directly, so those
    // bytes must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &zerr);
    if (!source) return fail("The update package cannot be read");
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
    if (!archive) {
        // libzip takes over the source only when opening succeeds; after a failure it still has to
        // be freed here.
        zip_source_free(source);
        std::string why = zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return fail("The update package is not a valid archive: " + why);
    }
    zip_error_fini(&zerr);

    // First every entry is checked, then unpacked into a staging folder
    // beside the program's files, and only then moved into place.
    struct Entry {
        zip_uint64_t index;
        fs::path relative;
        bool directory;
        bool executable;
    };
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw_name) return fail("The update package cannot be read");
        std::string_view name(raw_name);
        auto relative = safe_entry(name);
        if (!relative) return fail(fmt::format("The update package holds a file outside the program's folder: {}", name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755,
        // an executable plain file. For other systems the mode is 0, so their entries count as
        // neither links nor executables.
        const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        // Unpacking writes only folders and plain files, so a link would end up as a file
        // containing its target's path.
        if (S_ISLNK(mode)) return fail(fmt::format("The update package holds a link, which is not allowed: {}", name));
        // `back()` needs a name that is not empty, which `safe_entry` has ensured above.
        const bool directory = name.back() == '/' || S_ISDIR(mode);
        entries.push_back({static_cast<zip_uint64_t>(i), *relative, directory, (mode & 0111) != 0});
    }
    if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.directory; }))
        return fail("The update package is empty");

    // Both folders lie inside the install folder so that moving a file is a plain rename, which
    // does not work across file systems.
    const fs::path staging = dir / (".olvane-update-" + utils::random_hex(8));
    const fs::path backup = dir / (".olvane-backup-" + utils::random_hex(8));
    struct Cleanup {
        fs::path a, b;
        // Runs on every return, success included, and takes the replaced files with it.
        // `roll_back` must therefore finish before the function returns, as it fetches them from
        // the backup folder.
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(a, ignored);
            fs::remove_all(b, ignored);
        }
    } cleanup{staging, backup};
    // An already existing folder gives false without an error and is refused too, so staging
    // starts out empty.
    if (!fs::create_directory(staging, ec) || ec)
        return fail(fmt::format("Cannot write into {}: {}", dir.string(), ec.message()));

    std::vector<Staged> files;
    for (const auto& e : entries) {
        const fs::path target = staging / e.relative;
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(fmt::format("Cannot unpack the update: {}", ec.message()));
            continue;
        }
        // An archive need not list its folders, so each file creates those it needs.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(fmt::format("Cannot unpack the update: {}", ec.message()));
        zip_file_t* f = zip_fopen_index(archive.get(), e.index, 0);
        if (!f) return fail(fmt::format("Cannot unpack the update: {}", zip_strerror(archive.get())));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        char buffer[64 * 1024];
        zip_int64_t n = 0;
        while (out && (n = zip_fread(f, buffer, sizeof buffer)) > 0) out.write(buffer, n);
        zip_fclose(f);
        out.close();
        // A negative count is a read error. The stream is tested after closing because data still
        // in its buffer can fail to reach the disk at that point.
        if (n < 0 || !out) return fail(fmt::format("Cannot unpack the update file {}", e.relative.string()));
        // Of the packaged mode only the execute bit counts: 0775 becomes 0755, and 0600 becomes
        // 0644.
        fs::permissions(target, e.executable ? fs::perms(0755) : fs::perms(0644), ec);
        files.push_back({e.relative, target});
    }

    // Move the new files into place; keep the replaced ones until all moved.
    struct Moved {
        fs::path target;
        // Empty when nothing stood at the target before; undoing such a move only removes the new
        // file.
        std::optional<fs::path> saved;
    };
    std::vector<Moved> moved;
    auto roll_back = [&] {
        std::error_code ignored;
        // Undoes the latest move first. Errors are ignored so that one file that cannot be
        // restored does not stop the others.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            fs::remove(it->target, ignored);
            if (it->saved) fs::rename(*it->saved, it->target, ignored);
        }
    };
    for (const auto& f : files) {
        const fs::path target = dir / f.relative;
        fs::create_directories(target.parent_path(), ec);
        // Without this test a folder at the target would be moved to the backup as a whole and
        // replaced by a single file.
        if (!ec && fs::is_directory(target)) ec = std::make_error_code(std::errc::is_a_directory);
        Moved m{target, std::nullopt};
        // The status of the link itself is asked for, so a link with a missing target still counts
        // as existing and is saved.
        if (!ec && fs::exists(fs::symlink_status(target))) {
            fs::path saved = backup / f.relative;
            fs::create_directories(saved.parent_path(), ec);
            if (!ec) fs::rename(target, saved, ec);
            // Set only after the rename has worked, so the failure branch never tries to bring
            // back a file that was not moved.
            if (!ec) m.saved = saved;
        }
        // A rename swaps the directory entry and leaves the old file's contents alone, so the
        // running program can be replaced while it executes.
        if (!ec) fs::rename(f.staged, target, ec);
        if (ec) {
            // This file is not in `moved` yet, so `roll_back` would miss it; its old copy is put
            // back here first.
            if (m.saved) {
                std::error_code ignored;
                fs::rename(*m.saved, target, ignored);
            }
            roll_back();
            return fail(fmt::format("Cannot install the update file {}: {}", target.string(), ec.message()));
        }
        moved.push_back(std::move(m));
    }
    return {};
}

// ---- Updater ----

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// The request runs without the lock, which covers only the change of `pending_`. A failed check
// keeps an earlier offer, while a check that finds nothing clears it and answers null.
Result<Json> Updater::check() {
    auto found = check_for_update(config_);
    if (!found) return found.failure();
    std::lock_guard lock(mutex_);
    pending_ = *found;
    if (!pending_) return Json(nullptr);
    return to_page_json(*pending_);
}

Status Updater::download_and_install(const ProgressFn& progress) {
    // The exchange tests and sets in one step, so of two simultaneous calls one gets through.
    // `Release` is created only after that, so a refused call cannot clear the other's flag.
    if (installing_.exchange(true)) return fail("An update is already being installed");
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{installing_};

    std::optional<UpdateInfo> update;
    {
        std::lock_guard lock(mutex_);
        // Working on a copy frees the lock during the long download, and a check made meanwhile
        // cannot change what is being installed.
        update = pending_;
    }
    if (!update) return fail("No update to install: check for updates first");
    // Say so before downloading anything when the result could not be used.
    if (auto key = parse_public_key(config_.public_key); !key) return key.failure();
    if (update->signature.empty()) return fail("The update is not signed");
    if (auto installable = check_installable(config_.install_dir); !installable) return installable;

    auto package = download_package(*update, progress);
    if (!package) return package.failure();
    // The bytes verified are the very buffer handed to the installer, with no file in between that
    // could change.
    if (auto verified = verify_signature(*package, update->signature, config_.public_key); !verified) return verified;
    if (auto installed = install_package(config_.install_dir, *package); !installed) return installed;
    std::lock_guard lock(mutex_);
    // The offer is dropped only after success; after any failure it remains, and the call can be
    // repeated without a new check.
    pending_.reset();
    return {};
}

}  // namespace olvane::updater
