/*
 * Tests the updater from version comparison and signature checks to a finished install, using real
 * minisign keys, real ZIP archives and an HTTP server on the local machine. An install test builds
 * a package, signs it, offers it through the server's manifest, then lets an Updater check and
 * install into a temporary folder whose files are compared afterwards. The key pairs are shared by
 * all tests that sign, while servers and install folders are made afresh. The minisign program
 * must be installed, and check() has to come before download_and_install(), which works on the
 * update that check() found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/test_app.h"
#include "updater/updater.h"
#include "utils/opener.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace updater;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text comparison and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    // Nested names such as fonts/kept.ttf need their folder first, since ofstream does not create
    // one.
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are on file before
    // minisign or the updater reads them.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string to_base64(const std::string& bytes) {
    // The length libsodium answers includes the closing NUL: 3 bytes need 4 characters plus 1, so
    // the string starts at 5 and is cut back to 4 below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

//! A minisign key pair made with Debian's minisign for this test run.
struct KeyPair {
    fs::path secret;
    std::string public_file;  // the public-key file's text
    // Encodes the whole text of the public-key file, its comment line included, and not just the
    // key line inside it.
    std::string public_b64() const { return to_base64(public_file); }
};

class Signing {
public:
    // Makes two independent pairs: key 0 is the one the tests configure as trusted, and key 1
    // stands for a stranger whose signatures are well made but must be refused.
    Signing() {
        for (const char* name : {"a", "b"}) {
            KeyPair k;
            k.secret = dir_.path() / (std::string(name) + ".key");
            fs::path pub = dir_.path() / (std::string(name) + ".pub");
            // -W makes a key without a password; otherwise minisign would stop and ask for one,
            // and an unattended test run would hang.
            auto rc = utils::run_quietly({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()});
            EXPECT_TRUE(rc && *rc == 0) << "minisign could not make a key";
            k.public_file = read_file(pub);
            keys_.push_back(k);
        }
    }
    // An index other than 0 or 1 throws from at() instead of reading past the vector.
    const KeyPair& key(int i) const { return keys_.at(i); }

    //! The .minisig text for `data`, prehashed (minisign's default) or legacy.
    std::string sign(const std::string& data, int key = 0, bool legacy = false) {
        // The number gives each signed text its own file, data0, data1 and so on, so a later call
        // never overwrites the data or signature of an earlier one.
        static int n = 0;
        fs::path file = dir_.path() / ("data" + std::to_string(n++));
        write_file(file, data);
        fs::path sig = file;
        // += appends to the file name, giving data0.minisig; the / operator would have made a path
        // below data0.
        sig += ".minisig";
        std::vector<std::string> argv = {"minisign", "-S", "-s", keys_.at(key).secret.string(), "-m", file.string(),
                                         "-x", sig.string()};
        // -l signs the data itself, where the default signs a BLAKE2b hash of it. The two forms
        // carry different algorithm marks, so the verifier has to handle each.
        if (legacy) argv.push_back("-l");
        auto rc = utils::run_quietly(argv);
        EXPECT_TRUE(rc && *rc == 0) << "minisign could not sign";
        return read_file(sig);
    }

private:
    testing::TempDir dir_;
    std::vector<KeyPair> keys_;
};

Signing& signing() {
    // The keys are made on the first call and kept until the program ends, so minisign generates
    // them once per run and tests that never sign do not need it.
    static Signing s;
    return s;
}

struct ZipEntry {
    std::string name;
    std::string data;
    // A full Unix mode, file type included: 0100644 is a regular file, 040755 a folder and 0120777
    // a symbolic link. For a link, data holds the target path.
    std::uint32_t mode = 0100644;
};

//! A ZIP archive built with libzip, as the maker's packaging would.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    testing::TempDir dir;
    fs::path file = dir.path() / "p.zip";
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t i;
        // ZIP marks a folder by a trailing slash in its name, so "fonts/" becomes a folder entry
        // and its data is ignored.
        if (!e.name.empty() && e.name.back() == '/') {
            i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument, 0, leaves the buffer with the caller. libzip reads it no earlier
            // than zip_close, so the entries must stay alive and unchanged until then; the
            // reference parameter sees to that.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        EXPECT_GE(i, 0) << e.name;
        // For Unix entries the mode sits in the upper 16 bits of the external attributes, hence
        // the shift. Without it the archive would carry neither the executable bit nor the link
        // type that the install tests rely on.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    // The archive is written here, not while entries are added, so the file can be read back only
    // after this call.
    EXPECT_EQ(zip_close(z), 0);
    return read_file(file);
}

//! Serves a manifest and packages on 127.0.0.1 and counts downloads.
class UpdateServer {
public:
    UpdateServer() {
        server_.Get("/app/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            // Handlers run on the server's threads while the test changes the manifest and
            // packages from its own, so both sides take the same mutex.
            std::lock_guard lock(mutex_);
            res.status = manifest_status_;
            res.set_content(manifest_, "application/json");
        });
        server_.Get(R"(/pkg/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            auto it = packages_.find(req.matches[1]);
            if (it == packages_.end()) {
                res.status = 404;
                return;
            }
            // Counted after the lookup, so a request for an unknown package answers 404 and does
            // not count as a download.
            ++downloads_;
            res.set_content(it->second, "application/zip");
        });
        // Binding happens before the thread starts, so the port is known once the constructor
        // returns and the addresses below can be built at once. The system picks a free port,
        // which lets test programs run side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~UpdateServer() {
        // listen_after_bind() blocks its thread until the server is stopped, so the join would
        // wait forever if it came first.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string manifest_url() const { return origin() + "/app/latest.json"; }
    std::string package_url(const std::string& name) const { return origin() + "/pkg/" + name; }

    void set_manifest(const std::string& text, int status = 200) {
        std::lock_guard lock(mutex_);
        manifest_ = text;
        manifest_status_ = status;
    }
    //! A manifest that offers `version` for the test platform.
    void offer(const std::string& version, const std::string& package, const std::optional<std::string>& signature) {
        Json platform = {{"url", package_url("olvane.zip")}};
        // Without a signature the field is left out altogether, which is a different manifest from
        // one holding an empty string; the refusal test covers both.
        if (signature) platform["signature"] = *signature;
        set_manifest(Json{{"version", version},
                          {"notes", "Fixes"},
                          {"pub_date", "2031-02-03T04:05:06Z"},
                          {"platforms", {{"linux-test", platform}}}}
                         .dump());
        // Taken only now because set_manifest() locks the same mutex, and a std::mutex must not be
        // locked twice by one thread. The package name is fixed, so a new offer replaces the
        // package of the last one.
        std::lock_guard lock(mutex_);
        packages_["olvane.zip"] = package;
    }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string manifest_ = "{}";
    int manifest_status_ = 200;
    std::map<std::string, std::string> packages_;
    int downloads_ = 0;
};

UpdaterConfig config_for(const UpdateServer& server, const fs::path& install_dir, const std::string& key) {
    UpdaterConfig c;
    c.manifest_url = server.manifest_url();
    c.public_key = key;
    // The version that offers are measured against: 1.1.0 is an update, while 1.0.0 and 1.0.0-rc.1
    // are not. The target below must equal the platform name used in offer(), or no package would
    // be found.
    c.current_version = "1.0.0";
    c.target = "linux-test";
    c.install_dir = install_dir;
    return c;
}

TEST(UpdaterVersions, CompareBySemanticVersionRules) {
    struct Case {
        std::string a, b;
        int expected;
    };
    // Number parts compare as numbers, so 1.10.0 is above 1.9.9 and pre-release 2 is below 10. A
    // pre-release ranks below its release, a longer one above its own prefix, and a word above a
    // number, so rc.1 beats 1. A leading v and the build part after + change nothing.
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.0", 0},         {"1.0.1", "1.0.0", 1},          {"1.10.0", "1.9.9", 1},
        {"2.0.0", "10.0.0", -1},       {"v1.2.3", "1.2.3", 0},         {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1}, {"1.0.0-alpha.1", "1.0.0-alpha", 1}, {"1.0.0-2", "1.0.0-10", -1},
        {"1.0.0-rc.1", "1.0.0-1", 1},   {"1.0.0+build.5", "1.0.0", 0},  {"0.1.0", "0.0.99", 1},
    };
    for (const auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " " << c.b << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.a << " vs " << c.b;
    }
    // Each of these breaks the form of three numbers with an optional pre-release: too few or too
    // many parts, an empty part, or letters where a number belongs. The error must repeat the text
    // exactly as given.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "a.b.c", "1.0.0-", "1..0", "1.0.x", "1.0.0-a..b"}) {
        auto r = compare_versions(bad, "1.0.0");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), std::string("Invalid version: ") + bad);
    }
}

TEST(UpdaterSignature, AcceptsOnlyASignatureOfThisDataByTheTrustedKey) {
    auto& s = signing();
    const std::string data = "package bytes \x01\x02\xff";
    const std::string good = s.sign(data);
    const std::string legacy = s.sign(data, 0, true);
    const std::string other_file = s.sign("other bytes");
    const std::string other_key = s.sign(data, 1);
    std::string forged_comment = good;
    // The search text is 18 characters long with its line break, so the replacement starts right
    // at the comment's value. The 9 letters of "timestamp" become "timestamp:0", which alters the
    // signed comment but leaves the signature over the data intact; the error must therefore name
    // the comment.
    forged_comment.replace(forged_comment.find("\ntrusted comment: ") + 18, 9, "timestamp:0");
    // The untrusted comment is just that: changing it changes nothing.
    std::string new_untrusted = good;
    new_untrusted.replace(0, good.find('\n'), "untrusted comment: anything");

    struct Case {
        const char* what;
        std::string signature;
        std::string key;
        std::string error;  // empty: verifies
    };
    const std::vector<Case> cases = {
        {"prehashed, base64 forms", to_base64(good), s.key(0).public_b64(), ""},
        {"prehashed, file texts", good, s.key(0).public_file, ""},
        {"legacy", to_base64(legacy), s.key(0).public_b64(), ""},
        {"untrusted comment changed", new_untrusted, s.key(0).public_b64(), ""},
        {"signature of other data", to_base64(other_file), s.key(0).public_b64(),
         "The update's signature does not match the downloaded package"},
        {"signed with another key", to_base64(other_key), s.key(0).public_b64(),
         "The update was signed with a different key than this build trusts"},
        {"trusted comment changed", forged_comment, s.key(0).public_b64(),
         "The update signature's trusted comment does not verify"},
        {"no signature", "", s.key(0).public_b64(), "The update is not signed"},
        {"garbage signature", "not a signature", s.key(0).public_b64(), "Invalid update signature"},
        {"signature cut short", good.substr(0, good.find("trusted comment")), s.key(0).public_b64(),
         "Invalid update signature"},
        {"no key in the build", to_base64(good), "",
         "No updater public key is configured in this build; updates cannot be verified"},
        {"garbage key", to_base64(good), "bm90IGEga2V5", "Invalid updater public key"},
    };
    for (const auto& c : cases) {
        auto r = verify_signature(data, c.signature, c.key);
        // An empty error marks a case that must verify. Otherwise the exact text is compared, so a
        // signature refused for the wrong reason also fails the test.
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
    // One changed byte of the data breaks both signature forms.
    std::string changed = data;
    // Flips the lowest bit of the first byte, turning the p of "package" into q; the length stays
    // the same.
    changed[0] ^= 1;
    EXPECT_FALSE(verify_signature(changed, good, s.key(0).public_file));
    EXPECT_FALSE(verify_signature(changed, legacy, s.key(0).public_file));
}

TEST(UpdaterCheck, OffersOnlyANewerVersionForThisPlatform) {
    UpdateServer server;
    testing::TempDir dir;
    auto config = config_for(server, dir.path(), signing().key(0).public_b64());

    // The package and signature are placeholder words: a check reads the manifest alone and hands
    // the signature on unverified, which is why "sig" comes back unchanged. The leading v is
    // dropped from the version.
    server.offer("v1.2.0", "zip", "sig");
    auto found = check_for_update(config);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.2.0");
    EXPECT_EQ((*found)->url, server.package_url("olvane.zip"));
    EXPECT_EQ((*found)->signature, "sig");
    EXPECT_EQ(to_page_json(**found).dump(), R"({"version":"1.2.0","date":"2031-02-03T04:05:06Z","body":"Fixes"})");

    for (const char* same_or_older : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
        server.offer(same_or_older, "zip", "sig");
        auto none = check_for_update(config);
        ASSERT_TRUE(none) << none.error();
        // Nothing newer is a success with an empty value, not an error. 1.0.0-rc.1 counts as older
        // because it precedes the installed 1.0.0.
        EXPECT_FALSE(none->has_value()) << same_or_older;
    }

    // A manifest without platforms names one package for all.
    server.set_manifest(R"({"version":"2.0.0","url":")" + server.package_url("x") + R"(","signature":"s"})");
    found = check_for_update(config);
    ASSERT_TRUE(found && found->has_value());
    // The manifest had neither notes nor a date, and the page's JSON leaves those keys out instead
    // of sending them as null.
    EXPECT_EQ(to_page_json(**found).dump(), R"({"version":"2.0.0"})");
}

TEST(UpdaterCheck, BrokenManifestsAndMissingHostFail) {
    UpdateServer server;
    testing::TempDir dir;
    // The public key is empty on purpose: the errors expected here concern the manifest, so a
    // check must get that far without a key.
    auto config = config_for(server, dir.path(), "");
    struct Case {
        std::string manifest;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"{}", 404, "Server returned status: 404 Not Found"},
        {"not json", 200, "Invalid update manifest: not a JSON object"},
        {R"({"notes":"x"})", 200, "Invalid update manifest: no version"},
        {R"({"version":"soon"})", 200, "Invalid update manifest: Invalid version: soon"},
        {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x/y"}}})", 200,
         "The update 2.0.0 has no package for this platform (linux-test)"},
        {R"({"version":"2.0.0","url":"file:///etc/passwd"})", 200, "Invalid update manifest: no package address"},
        {R"({"version":"2.0.0"})", 200, "Invalid update manifest: no package address"},
    };
    for (const auto& c : cases) {
        server.set_manifest(c.manifest, c.status);
        auto r = check_for_update(config);
        ASSERT_FALSE(r) << c.manifest;
        EXPECT_EQ(r.error(), c.error);
    }
    // An empty address has to be reported as a build without updates, before any request is tried.
    config.manifest_url.clear();
    auto r = check_for_update(config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Updates are not available: this build has no maker host configured");
}

//! An install folder with an older program in it.
struct Installed {
    testing::TempDir dir;
    Installed() {
        write_file(dir.path() / "olvane-ink", "old program");
        // A new file is not executable by default, so the old program gets the mode of an
        // installed one.
        fs::permissions(dir.path() / "olvane-ink", fs::perms(0755));
        write_file(dir.path() / "fonts" / "kept.ttf", "kept");
        write_file(dir.path() / "fonts" / "replaced.ttf", "old font");
    }
    std::string file(const std::string& name) const { return read_file(dir.path() / name); }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        // Lists folders as well as files, so a backup or half-unpacked file left behind by an
        // install shows up. The sort is needed because a directory is walked in no fixed order.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            out.push_back(fs::relative(e.path(), dir.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string new_package() {
    // Covers a replaced program, a folder that already exists, a replaced font and a new one.
    // fonts/kept.ttf is left out, so an install must not remove files the package does not name.
    return make_zip({{"olvane-ink", "new program", 0100755},
                     {"fonts/", "", 040755},
                     {"fonts/replaced.ttf", "new font"},
                     {"fonts/added.otf", "added font"}});
}

TEST(Updater, InstallsAVerifiedUpdateWithProgress) {
    UpdateServer server;
    Installed installed;
    const std::string package = new_package();
    server.offer("1.1.0", package, to_base64(signing().sign(package)));
    Updater updater(config_for(server, installed.dir.path(), signing().key(0).public_b64()));

    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_EQ((*offered)["version"], "1.1.0");

    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto done = updater.download_and_install([&](std::uint64_t n, std::optional<std::uint64_t> total) {
        progress.emplace_back(n, total);
    });
    ASSERT_TRUE(done) << done.error();
    ASSERT_FALSE(progress.empty());
    // The last report must reach the full package size, with the total known from the server's
    // answer; how many reports come before it is left open.
    EXPECT_EQ(progress.back().first, package.size());
    EXPECT_EQ(progress.back().second, std::optional<std::uint64_t>(package.size()));

    EXPECT_EQ(installed.file("olvane-ink"), "new program");
    // The executable bit travels from the archive's mode 0100755 through the install; without it
    // the new program could not be started.
    EXPECT_NE(fs::status(installed.dir.path() / "olvane-ink").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(installed.file("fonts/replaced.ttf"), "new font");
    EXPECT_EQ(installed.file("fonts/added.otf"), "added font");
    EXPECT_EQ(installed.file("fonts/kept.ttf"), "kept");
    EXPECT_THAT(installed.listing(), ::testing::ElementsAre("fonts", "fonts/added.otf", "fonts/kept.ttf",
                                                            "fonts/replaced.ttf", "olvane-ink"));

    // The installed update is not offered for a second install.
    EXPECT_EQ(updater.download_and_install({}).error(), "No update to install: check for updates first");
}

TEST(Updater, RefusesEverythingThatDoesNotVerify) {
    UpdateServer server;
    const std::string package = new_package();
    auto& s = signing();
    struct Case {
        const char* what;
        std::optional<std::string> signature;
        std::string key;
        std::string error;
        // Whether the refusal comes after the download. A wrong signature or key is found with the
        // package at hand, but a missing signature or missing build key is known beforehand, so
        // nothing should be fetched.
        bool downloads;
    };
    const std::vector<Case> cases = {
        {"bad signature", to_base64(s.sign("some other package")), s.key(0).public_b64(),
         "The update's signature does not match the downloaded package", true},
        {"wrong key", to_base64(s.sign(package, 1)), s.key(0).public_b64(),
         "The update was signed with a different key than this build trusts", true},
        {"unsigned", std::nullopt, s.key(0).public_b64(), "The update is not signed", false},
        {"empty signature", "", s.key(0).public_b64(), "The update is not signed", false},
        {"no key in the build", to_base64(s.sign(package)), "",
         "No updater public key is configured in this build; updates cannot be verified", false},
    };
    for (const auto& c : cases) {
        Installed installed;
        const auto before = installed.listing();
        server.offer("1.1.0", package, c.signature);
        // The server outlives the cases and its count keeps growing, so each case compares against
        // the count at its own start.
        const int downloads = server.downloads();
        Updater updater(config_for(server, installed.dir.path(), c.key));
        // The check succeeds even for unsigned updates and builds without a key; the refusal
        // belongs to download_and_install().
        ASSERT_TRUE(updater.check()) << c.what;
        auto r = updater.download_and_install({});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(server.downloads() - downloads, c.downloads ? 1 : 0) << c.what;
        EXPECT_EQ(installed.file("olvane-ink"), "old program") << c.what;
        EXPECT_EQ(installed.listing(), before) << c.what;
    }
}

TEST(Updater, NoUpdateAvailableAnswersNullAndInstallsNothing) {
    UpdateServer server;
    Installed installed;
    const std::string package = new_package();
    server.offer("1.0.0", package, to_base64(signing().sign(package)));
    Updater updater(config_for(server, installed.dir.path(), signing().key(0).public_b64()));
    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error();
    // The page gets JSON null when there is nothing newer, and the next call shows that such a
    // check leaves no update waiting to be installed.
    EXPECT_EQ(*offered, nullptr);
    EXPECT_EQ(updater.download_and_install({}).error(), "No update to install: check for updates first");
    EXPECT_EQ(server.downloads(), 0);
    EXPECT_EQ(installed.file("olvane-ink"), "old program");
}

TEST(Updater, InstallsOnlyIntoASelfContainedWritableFolder) {
    auto usr = check_installable("/usr/bin");
    ASSERT_FALSE(usr);
    EXPECT_THAT(usr.error(), HasSubstr("managed by the system's package manager"));
    EXPECT_THAT(check_installable("/nonexistent/olvane").error(), StartsWith("Cannot find the program's folder"));
    EXPECT_EQ(check_installable("").error(), "Cannot tell where this program is installed");

    Installed installed;
    EXPECT_TRUE(check_installable(installed.dir.path()));
    if (geteuid() != 0) {
        // The superuser may write anywhere; for everyone else a read-only
        // program file stops the install before anything is downloaded.
        fs::permissions(installed.dir.path() / "olvane-ink", fs::perms(0555));
        auto r = check_installable(installed.dir.path());
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error(), HasSubstr("is not writable"));
    }

    // The same message reaches the page before any download.
    UpdateServer server;
    const std::string package = new_package();
    server.offer("1.1.0", package, to_base64(signing().sign(package)));
    // The offer itself is valid and properly signed, so the install folder is the one reason left
    // to refuse it.
    auto config = config_for(server, "/usr/bin", signing().key(0).public_b64());
    Updater updater(config);
    ASSERT_TRUE(updater.check());
    EXPECT_THAT(updater.download_and_install({}).error(), HasSubstr("managed by the system's package manager"));
    EXPECT_EQ(server.downloads(), 0);
}

TEST(UpdaterInstall, RefusesEntriesThatLeaveTheFolderOrAreLinks) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::string error;
    };
    // The first case pairs an ordinary file with an escaping one: a single bad entry refuses the
    // package as a whole. The last holds just a folder, which does not count as content.
    const std::vector<Case> cases = {
        {{{"olvane-ink", "new"}, {"../escaped", "x"}},
         "The update package holds a file outside the program's folder: ../escaped"},
        {{{"fonts/../../escaped", "x"}}, "The update package holds a file outside the program's folder: fonts/../../escaped"},
        {{{"/tmp/escaped", "x"}}, "The update package holds a file outside the program's folder: /tmp/escaped"},
        {{{"olvane-ink", "/etc/passwd", 0120777}}, "The update package holds a link, which is not allowed: olvane-ink"},
        {{{"fonts/", "", 040755}}, "The update package is empty"},
    };
    for (const auto& c : cases) {
        Installed installed;
        const auto before = installed.listing();
        auto r = install_package(installed.dir.path(), make_zip(c.entries));
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(installed.listing(), before);
        // The escaping names aim at the folder above: fonts/../../escaped goes down one level and
        // up two, ending beside the install folder, the same place as ../escaped.
        EXPECT_FALSE(fs::exists(installed.dir.path().parent_path() / "escaped"));
    }
    Installed installed;
    EXPECT_THAT(install_package(installed.dir.path(), "not a zip").error(), StartsWith("The update package is not a valid archive"));
    EXPECT_EQ(installed.file("olvane-ink"), "old program");
}

TEST(UpdaterInstall, PutsReplacedFilesBackWhenAFileCannotBeMoved) {
    Installed installed;
    // "fonts/kept.ttf/inner" cannot be placed: "fonts/kept.ttf" is a file.
    auto r = install_package(installed.dir.path(),
                             make_zip({{"olvane-ink", "new program", 0100755}, {"fonts/kept.ttf/inner", "x"}}));
    // The program is listed first and could be replaced without trouble, so its old text below
    // shows that a failure on a later entry undoes the whole install. The full listing also proves
    // that no backup or unpacked file stays behind.
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Cannot"));
    EXPECT_EQ(installed.file("olvane-ink"), "old program");
    EXPECT_EQ(installed.file("fonts/kept.ttf"), "kept");
    EXPECT_THAT(installed.listing(), ::testing::ElementsAre("fonts", "fonts/kept.ttf", "fonts/replaced.ttf", "olvane-ink"));
}

}  // namespace
}  // namespace olvane
