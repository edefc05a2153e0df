/*
 * Tests book backups at two levels: the text builder on hand-made nodes, and whole runs against a
 * test store, where a run leaves a file or folder, a log row, a page event and sometimes a git
 * commit. Helpers fill the store, read back the log and the folders, and compare them with a
 * golden file or with names worked out from the logged time. A run writes either one Markdown file
 * below the data folder or a tree of files below the folder named in the settings, and falls back
 * to the single file when that folder cannot be used. Both layouts share one log, which also
 * drives pruning. TZ and PATH belong to the whole process, so tests that set them clear or restore
 * them before they end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "commands/backup.h"
#include "commands/export_naming.h"
#include "backup/backup_file.h"
#include "backup/backup_tree.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using olvane::backup::backup_book;
using olvane::backup::backup_order;
using commands::backup::do_create_backup;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::read_file;
using testing::write_file;

using Node = testing::StoredNode;

void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::string& author,
              const std::vector<Node>& nodes) {
    testing::add_stored_book(t, id, title, author, nodes);
}

// The small book of the golden backup text: a part with a chapter, equal
// positions, a top-level chapter, front and back matter, an orphan and
// every kind of section text.
std::vector<Node> small_book() {
    // Two tests compare the output of these nodes with small_book.md byte for byte, so a change
    // here needs the same change in that file. Scenes B, C and D share position 1 and differ only
    // in their text: blanks, an empty string and no text at all. The orphan's parent id matches no
    // node, so the walk from the top never reaches it.
    return {
        {"fm", "section", "Dedication", std::nullopt, 0, "For A."},
        {"p1", "part", "Part One: #1", std::nullopt, 1},
        {"c1", "chapter", "Opening", "p1", 0},
        {"s1", "section", "Scene A", "c1", 0, "\n\n  First line.\n\nSecond line.  \n\n"},
        {"s2", "section", "Scene B", "c1", 1, "   \n\t "},
        {"s3", "section", "Scene C", "c1", 1, ""},
        {"s4", "section", "Scene D", "c1", 1},
        {"c2", "chapter", "Loose chapter", std::nullopt, 2},
        {"s5", "section", "Inside loose", "c2", 0, "{\"type\":\"doc\",\"content\":[]}"},
        {"bm", "section", "Afterword", std::nullopt, 3, "<p>Thanks &amp; bye</p>"},
        {"orphan", "section", "Lost", "nowhere", 0, "never written"},
    };
}

// The rows a backup reads of `nodes` (texts of sections only, as the store is read).
std::vector<doc::NodeRow> rows_of(const std::vector<Node>& nodes) {
    // Feeds the builder without a store. The order of the input is kept, which matters because
    // nodes with equal positions come out in the order they went in.
    std::vector<doc::NodeRow> out;
    for (const auto& n : nodes) {
        doc::NodeRow& row = out.emplace_back();
        row.id = n.id;
        row.type = n.type;
        row.title = n.title;
        if (n.parent) row.parent_id.emplace(*n.parent);
        row.position = n.position;
        // An empty text is left out just like a missing one, so Scene C and Scene D reach the
        // builder as the same kind of row. A text of blanks such as Scene B's is passed on, and
        // the builder has to deal with it.
        if (n.type == "section" && n.content && !n.content->empty()) row.content.emplace(*n.content);
    }
    return out;
}

// Runs the pure part of a backup: order the rows, turn them into a book, write the text. No store,
// clock or disk is involved, so the time in the header is whatever the caller passes.
std::string backup_text(const std::vector<Node>& nodes, const olvane::backup::BackupHeader& header,
                        bool read_documents = false) {
    // With read_documents false the stored text goes through undecoded, so editor JSON and HTML
    // appear in the result as they were saved.
    return olvane::backup::write_backup_file(backup_book(backup_order(rows_of(nodes)), read_documents), header);
}

// OLVANE_FIXTURES_DIR has to be defined by the build, as a string literal with the path of the
// fixtures folder.
const fs::path kFixtures = fs::path(OLVANE_FIXTURES_DIR) / "backup";

TEST(BuildMarkdown, SmallBookByteForByte) {
    // The single file keeps the stored texts as they stand (trimmed), without reading the documents.
    std::string text = backup_text(small_book(), {"My: Book #1", "Ada", "2026-03-09T10:15:00+01:00", "manual"});
    // The text is compared whole, so blank lines, trailing spaces and the final newline count as
    // much as the words.
    EXPECT_EQ(text, read_file(kFixtures / "small_book.md"));
}

TEST(BuildMarkdown, EmptyBookAndEqualPositionsKeepQueryOrder) {
    // With no nodes the header block and the title heading still come out. An empty author keeps
    // its line, with the space after the colon.
    EXPECT_EQ(backup_text({}, {"T", "", "now", "auto"}),
              "---\ntitle: T\nauthor: \nbackup: now\ntrigger: auto\nformat: 2\n---\n\n# T\n\n");
    // Position -1 puts C first although it is last in the list. B and A tie at 5 and stay in input
    // order, which is the reverse of their id order, so a tie broken by id or title would fail
    // here.
    std::vector<Node> nodes{{"b", "section", "B", std::nullopt, 5},
                            {"a", "section", "A", std::nullopt, 5},
                            {"c", "chapter", "C", std::nullopt, -1}};
    EXPECT_THAT(backup_text(nodes, {"T", "", "x", "y"}), ::testing::EndsWith("# T\n\n### C\n\n#### B\n\n#### A\n\n"));
}

TEST(BuildMarkdown, DeepChainsNeedNoRecursion) {
    // Each chapter is the child of the one before, which makes a chain 100000 levels deep. A walk
    // that called itself once per level could run out of stack on it.
    std::vector<Node> nodes;
    for (int i = 0; i < 100000; ++i)
        nodes.push_back({"n" + std::to_string(i), "chapter", "c",
                         i ? std::optional<std::string>("n" + std::to_string(i - 1)) : std::nullopt, 0});
    nodes.push_back({"x", "chapter", "self", "x", 0});  // its own parent: never reached
    std::string text = backup_text(nodes, {"T", "", "x", "y"});
    std::size_t count = 0;
    // Moving on by one character after each hit is enough, as the pattern cannot overlap itself.
    // That all of them are found also shows that a chapter's heading stays at "###" at this depth.
    for (std::size_t at = 0; (at = text.find("### c\n", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(text.find("self"), std::string::npos);
}

// The time text is RFC 3339 with a numeric local offset.
void expect_local_rfc3339(const std::string& s) {
    // Date and time to the second take 19 characters and the offset takes 6, so 25 is the shortest
    // valid text, as in "2026-03-09T10:15:00+01:00".
    ASSERT_GE(s.size(), 25u) << s;
    EXPECT_EQ(s[4], '-');
    EXPECT_EQ(s[10], 'T');
    // Taken from the end, because a fraction of varying length may stand before the offset. In
    // "+01:00" the sign is at index 0 and the colon at index 3.
    const std::string offset = s.substr(s.size() - 6);
    EXPECT_TRUE(offset[0] == '+' || offset[0] == '-') << s;
    EXPECT_EQ(offset[3], ':') << s;
    // What is left beyond 25 characters is the fraction: nothing, or a dot with 3, 6 or 9 digits,
    // hence 4, 7 or 10.
    const std::size_t fraction = s.size() - 25;
    EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << s;
}

TEST(LocalRfc3339, WritesTheOffsetAndTheNeededFraction) {
    using namespace std::chrono;
    // POSIX writes zone offsets with the sign turned round: "XST-05:30" is east of Greenwich,
    // which RFC 3339 writes as +05:30. The tzset call after each change makes the C library read
    // TZ again.
    setenv("TZ", "XST-05:30", 1);
    tzset();
    // This is 04:40 UTC. With +05:30 it reads 10:10 on the same day, with -03:00 it reads 01:40.
    auto t = sys_days(year(2026) / 3 / 9) + hours(4) + minutes(40);
    EXPECT_EQ(commands::backup::local_rfc3339(t), "2026-03-09T10:10:00+05:30");
    // The fraction grows in groups of three digits, to the shortest group that loses nothing: 120
    // ms gives ".120", 5 µs gives ".000005" and 7 ns gives ".000000007".
    EXPECT_EQ(commands::backup::local_rfc3339(t + milliseconds(120)), "2026-03-09T10:10:00.120+05:30");
    EXPECT_EQ(commands::backup::local_rfc3339(t + microseconds(5)), "2026-03-09T10:10:00.000005+05:30");
    EXPECT_EQ(commands::backup::local_rfc3339(t + nanoseconds(7)), "2026-03-09T10:10:00.000000007+05:30");
    // A zone west of Greenwich checks the minus sign and an offset of whole hours, which is still
    // written with its minutes.
    setenv("TZ", "XST+03", 1);
    tzset();
    EXPECT_EQ(commands::backup::local_rfc3339(t), "2026-03-09T01:40:00-03:00");
    setenv("TZ", "UTC0", 1);
    tzset();
    // UTC is written as a numeric offset and not as "Z", so code that cuts the last six characters
    // off the text works in this zone too.
    EXPECT_EQ(commands::backup::local_rfc3339(t), "2026-03-09T04:40:00+00:00");
    // TZ is cleared so that later tests in this process do not run in the zone set here.
    unsetenv("TZ");
    tzset();
}

// One row of backup_log. The fields stand in the order of the columns in log_rows, which fills
// them by position, with size moved to the end.
struct LogRow {
    std::string id, book_id, file_path, trigger, created_at;
    std::int64_t size;
};

// Rows come oldest first, by comparing created_at as text, so back() is the newest when the times
// share one offset. Every column is dereferenced, so a row read through here needs a value in all
// six.
std::vector<LogRow> log_rows(testing::TestCore& t, const std::string& book) {
    auto rows = t.pool().query(
        "SELECT id, book_id, file_path, trigger, created_at, size_bytes FROM backup_log WHERE book_id = ? "
        "ORDER BY created_at, id",
        {book});
    std::vector<LogRow> out;
    for (const auto& r : *rows)
        out.push_back({*r.text("id"), *r.text("book_id"), *r.text("file_path"), *r.text("trigger"),
                       *r.text("created_at"), *r.i64("size_bytes")});
    return out;
}

// Takes the waiting frames and empties the queue under the subscriber's own mutex, so a frame is
// returned once even if the hub is publishing from another thread.
std::vector<std::string> drain_events(harness::EventHub::Subscriber& s) {
    std::lock_guard lock(s.mutex);
    std::vector<std::string> out(s.queue.begin(), s.queue.end());
    s.queue.clear();
    return out;
}

TEST(DoCreateBackup, WritesTheDefaultLayoutLogsItAndTellsThePage) {
    testing::TestCore t;
    add_book(t, "book-1", "My: Book #1", "Ada", small_book());
    // The subscription has to come before the backup: the test expects its one frame to be waiting
    // in this queue afterwards.
    auto events = t.app().events().subscribe();

    auto path = do_create_backup(t.app(), t.core().state().pool(), "book-1", "manual");
    ASSERT_TRUE(path.ok()) << path.error();

    auto rows = log_rows(t, "book-1");
    ASSERT_EQ(rows.size(), 1u);
    const LogRow& row = rows[0];
    EXPECT_EQ(row.file_path, *path);
    EXPECT_EQ(row.trigger, "manual");
    // A version 4 UUID in text form has 36 characters, and the digit at index 14 is its version.
    EXPECT_EQ(row.id.size(), 36u);
    EXPECT_EQ(row.id[14], '4');
    expect_local_rfc3339(row.created_at);

    // backups/<book id>/<local date>/<slug>-<HH-MM>-<trigger>.md, named from the same instant.
    const fs::path file(*path);
    // A created_at of "2026-03-09T10:15:00+01:00" gives the date 2026-03-09 and the minute 10-15.
    // Working from the logged time keeps the check right when the clock moves on during the test.
    const std::string date = row.created_at.substr(0, 10);
    const std::string minute = row.created_at.substr(11, 2) + "-" + row.created_at.substr(14, 2);
    EXPECT_EQ(file, t.data_dir() / "backups" / "book-1" / date / ("my-book-1-" + minute + "-manual.md"));

    // The golden file carries a fixed time, which is swapped for the logged one. If that line ever
    // goes from the fixture, find returns npos and replace throws, so the test cannot pass by
    // comparing the wrong text.
    std::string expected = read_file(kFixtures / "small_book.md");
    const std::string fixed_time = "backup: 2026-03-09T10:15:00+01:00\n";
    expected.replace(expected.find(fixed_time), fixed_time.size(), "backup: " + row.created_at + "\n");
    EXPECT_EQ(read_file(file), expected);
    // The logged size is the number of bytes in the file, not of characters.
    EXPECT_EQ(row.size, static_cast<std::int64_t>(expected.size()));

    auto frames = drain_events(*events);
    ASSERT_EQ(frames.size(), 1u);
    // The frame is compared as text, so the keys have to be added in the order in which the backup
    // writes them: book_id, path, created_at.
    Json expected_payload = Json::object();
    expected_payload["book_id"] = "book-1";
    expected_payload["path"] = *path;
    expected_payload["created_at"] = row.created_at;
    Json frame = {{"event", "backup-complete"}, {"payload", expected_payload}};
    // A server-sent event frame: the event line, one data line and a blank line that ends it. The
    // data repeats the event name beside the payload.
    EXPECT_EQ(frames[0], "event: backup-complete\ndata: " + to_wire(frame) + "\n\n");
    t.app().events().unsubscribe(events);
}

TEST(DoCreateBackup, UnknownBookFailsAndWritesNothing) {
    testing::TestCore t;
    auto r = do_create_backup(t.app(), t.core().state().pool(), "nobody", "manual");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no rows returned by a query that expected to return at least one row");
    // The book is looked up before any folder is made, so a failed lookup leaves neither a folder
    // nor a log row.
    EXPECT_FALSE(fs::exists(t.data_dir() / "backups"));
    EXPECT_TRUE(log_rows(t, "nobody").empty());
    EXPECT_EQ(t.err("create_backup", {{"bookId", "nobody"}, {"triggeredBy", "manual"}}),
              "no rows returned by a query that expected to return at least one row");
}

TEST(DoCreateBackup, NeedsTheDatabase) {
    // Passing false starts the core without a database. The three commands have to answer with an
    // error here, and so does the direct call with a null pool below.
    testing::TestCore t(false);
    EXPECT_EQ(t.err("create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}}), "database not initialized");
    EXPECT_EQ(t.err("get_backup_list", {{"bookId", "b"}}), "database not initialized");
    EXPECT_EQ(t.err("open_backup_folder", {{"bookId", "b"}}), "database not initialized");
    auto r = do_create_backup(t.app(), nullptr, "b", "auto");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "database not initialized");
}

TEST(DoCreateBackup, TrashedBooksAndNodesAreBackedUp) {
    testing::TestCore t;
    add_book(t, "b", "Gone", "", {{"s", "section", "Trashed scene", std::nullopt, 0, "still here"}});
    // The deletion mark is set on the book, its nodes and its texts in turn, because a backup that
    // filtered on any one of the three would lose the scene.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = 'x' WHERE id = 'b'").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 'x'").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET deleted_at = 'x'").ok());
    auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_THAT(read_file(*path), HasSubstr("#### Trashed scene\n\nstill here\n\n"));
}

TEST(DoCreateBackup, OddTitlesTriggersAndIdsStayInsideTheirFolder) {
    testing::TestCore t;
    // 400 characters is more than a file name may hold on common file systems, so the title has to
    // be cut.
    std::string long_title(400, 'x');
    // New books cannot take the id ".." any more; a store written before may hold it.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO books (id, title, author, created_at, updated_at) VALUES ('..', ?, '', 't', 't')", {"???"})
                    .ok());
    add_book(t, "long", long_title, "", {});
    auto punct = do_create_backup(t.app(), t.core().state().pool(), "..", "../../escape");
    ASSERT_TRUE(punct.ok()) << punct.error();
    const fs::path p(*punct);
    // The book id ".." and the trigger are cleaned; the empty slug leaves the leading hyphen.
    EXPECT_EQ(p.parent_path().parent_path(), t.data_dir() / "backups" / "untitled");
    EXPECT_THAT(p.filename().string(), StartsWith("-"));
    EXPECT_THAT(p.filename().string(), ::testing::EndsWith("-..-..-escape.md"));
    EXPECT_EQ(log_rows(t, "..")[0].trigger, "../../escape");  // the trigger itself is stored as given

    auto long_path = do_create_backup(t.app(), t.core().state().pool(), "long", "manual");
    ASSERT_TRUE(long_path.ok()) << long_path.error();
    // 255 bytes is the usual limit for one file name. The title gives way, while the trigger and
    // the ending stay whole.
    EXPECT_LE(fs::path(*long_path).filename().string().size(), 255u);
    EXPECT_THAT(fs::path(*long_path).filename().string(), ::testing::EndsWith("-manual.md"));
}

// Inserts a logged backup with its own file below the book's default folder.
fs::path fake_backup(testing::TestCore& t, const std::string& book, const std::string& trigger, int n,
                     const std::string& created_at) {
    // The number names both the file and the row, so calls in one test need different numbers: the
    // same one would write over the earlier file. The logged size of 3 is the length of "old".
    fs::path file = t.data_dir() / "backups" / book / "2000-01-01" / ("old-" + std::to_string(n) + ".md");
    write_file(file, "old");
    EXPECT_TRUE(t.pool()
                    .exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at, size_bytes) "
                          "VALUES (?, ?, ?, ?, ?, 3)",
                          {"fake-" + std::to_string(n), book, file.string(), trigger, created_at})
                    .ok());
    return file;
}

TEST(DoCreateBackup, PruningKeepsThirtyAndNeverTouchesManualBackups) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {});
    std::vector<fs::path> autos;
    // "auto" and "shutdown" alternate to show that both count towards the limit of thirty. The
    // seconds follow i, so autos[0] is the oldest and the first to go.
    for (int i = 0; i < 30; ++i)
        autos.push_back(fake_backup(t, "b", i % 2 ? "auto" : "shutdown", i, fmt::format("2000-01-01T00:00:{:02}+00:00", i)));
    // Older than all the others, so it would be the first one removed if manual backups were
    // pruned by age.
    fs::path manual = fake_backup(t, "b", "manual", 99, "1999-01-01T00:00:00+00:00");

    // A manual backup neither counts nor prunes.
    ASSERT_TRUE(do_create_backup(t.app(), t.core().state().pool(), "b", "manual").ok());
    // Thirty automatic ones, the old manual one and the new manual one.
    EXPECT_EQ(log_rows(t, "b").size(), 32u);
    EXPECT_TRUE(fs::exists(autos[0]));

    // The 31st non-manual backup removes exactly the oldest one.
    auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_FALSE(fs::exists(autos[0]));
    EXPECT_TRUE(fs::exists(autos[1]));
    EXPECT_TRUE(fs::exists(manual));
    EXPECT_TRUE(fs::exists(*path));
    auto rows = log_rows(t, "b");
    // One row came and one went: 32 + 1 - 1. Two of them are manual, which leaves the thirty
    // counted below.
    EXPECT_EQ(rows.size(), 32u);
    int non_manual = 0;
    for (const auto& r : rows) {
        EXPECT_NE(r.id, "fake-0");
        non_manual += r.trigger != "manual";
    }
    EXPECT_EQ(non_manual, 30);
}

TEST(DoCreateBackup, PruningSparesSharedFilesMissingFilesAndPathsOutsideTheRoots) {
    testing::TestCore t;
    testing::TempDir elsewhere;
    add_book(t, "b", "Book", "", {});
    add_book(t, "other", "Other", "", {});
    // Oldest: a path outside every backup root; then a file that is gone;
    // then a file that a row of another book still names.
    fs::path outside = elsewhere.path() / "precious.md";
    // This file lies in another temporary folder, so pruning may drop its row but must not delete
    // the file.
    write_file(outside, "keep me");
    fs::path shared = t.data_dir() / "backups" / "b" / "2000-01-01" / "shared.md";
    write_file(shared, "shared");
    // The assertion inside the lambda ends only the lambda, so the test itself runs on after a
    // failed insert.
    auto insert = [&](const std::string& id, const std::string& book, const std::string& file, const std::string& at) {
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at) VALUES (?, ?, ?, 'auto', ?)",
                              {id, book, file, at})
                        .ok());
    };
    insert("outside", "b", outside.string(), "2000-01-01T00:00:00+00:00");
    // As text this path starts with the backup root, yet it resolves to the database itself. A
    // check that compared only the beginning of the text would let pruning delete the store.
    insert("climb", "b", (t.data_dir() / "backups" / ".." / "olvane-ink.db").string(), "2000-01-01T00:00:01+00:00");
    insert("missing", "b", (t.data_dir() / "backups" / "b" / "gone.md").string(), "2000-01-01T00:00:02+00:00");
    insert("shared-old", "b", shared.string(), "2000-01-01T00:00:03+00:00");
    // This row belongs to another book, so it does not count towards b's thirty. It is there to
    // keep the shared file in use.
    insert("shared-keep", "other", shared.string(), "2000-01-01T00:00:04+00:00");
    for (int i = 0; i < 26; ++i) fake_backup(t, "b", "auto", i, fmt::format("2001-01-01T00:00:{:02}+00:00", i));

    // 33 logged non-manual backups and this one make 34: the four oldest go.
    for (int i = 26; i < 29; ++i) fake_backup(t, "b", "auto", i, fmt::format("2001-01-01T00:01:{:02}+00:00", i));
    ASSERT_TRUE(do_create_backup(t.app(), t.core().state().pool(), "b", "auto").ok());

    std::set<std::string> ids;
    for (const auto& r : log_rows(t, "b")) ids.insert(r.id);
    // All four rows are gone although three of their files had to stay: a file that may not be
    // deleted, or is already missing, does not hold its row in the log.
    EXPECT_EQ(ids.size(), 30u);
    for (const char* gone : {"outside", "climb", "missing", "shared-old"}) EXPECT_EQ(ids.count(gone), 0u) << gone;
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_TRUE(fs::exists(t.data_dir() / "olvane-ink.db"));
    EXPECT_EQ(read_file(shared), "shared");
}

// Two backups in one minute once shared a file name, and the second wrote
// over the first in place: a kill meanwhile left a manual backup empty.
TEST(DoCreateBackup, SameMinuteBackupsNeverReplaceALoggedFile) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "v1"}});
    auto first = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(first.ok()) << first.error();
    // Kept in memory, because the point is to compare the first file with itself after the second
    // backup has run.
    const std::string first_text = read_file(*first);
    ASSERT_THAT(first_text, HasSubstr("v1"));
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'v2'").ok());
    auto second = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_file(*first), first_text);
    EXPECT_THAT(read_file(*second), HasSubstr("v2"));
    // A name already in the log gets the next numeric suffix before ".md".
    const fs::path a(*first), b(*second);
    // Both runs use one title and one trigger, so their names differ only by the suffix while the
    // minute is the same: "b-10-15-manual.md" would be followed by "b-10-15-manual-2.md" for a
    // title "b".
    const std::string suffixed = a.stem().string() + "-2.md";
    if (b.filename().string() != suffixed) {  // only when the minute changed in between
        EXPECT_THAT(b.filename().string(), ::testing::Not(HasSubstr("-2.md")));
    }
    // A file written over or cut short after it was logged would no longer have the size in its
    // row.
    for (const auto& r : log_rows(t, "b"))
        EXPECT_EQ(static_cast<std::int64_t>(read_file(r.file_path).size()), r.size) << r.file_path;
    // No temporary file is left next to the backups.
    for (const auto& entry : fs::directory_iterator(a.parent_path()))
        EXPECT_EQ(entry.path().extension(), ".md") << entry.path();
}

TEST(DoCreateBackup, AFileThatNoLogRowNamesIsReplacedWhole) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "v1"}});
    auto first = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    ASSERT_TRUE(first.ok()) << first.error();
    // The row is gone (pruned by hand); the stray file keeps its name free.
    ASSERT_TRUE(t.pool().exec("DELETE FROM backup_log").ok());
    // Puts other text under the old name. With the log empty, the next backup takes this name
    // again, since only a name held by a log row gets a suffix.
    write_file(*first, "stray");
    auto second = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    ASSERT_TRUE(second.ok()) << second.error();
    if (*first != *second) GTEST_SKIP() << "the minute changed between the two backups";
    // Finding the scene text shows that the stray content was replaced and not kept as if the
    // backup were already there.
    EXPECT_THAT(read_file(*second), HasSubstr("v1"));
}

TEST(DoCreateBackup, ConcurrentBackupsAllSucceed) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "text"}});
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Three threads use "auto" and three "manual", so within a minute three runs at a time want
    // the same file name. Choosing the name and logging it has to hold up under that.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            if (do_create_backup(t.app(), t.core().state().pool(), "b", i % 2 ? "auto" : "manual")) ++ok;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 6);
    // A run that succeeded without its own log row would show up here, as the six successes are
    // counted separately above.
    EXPECT_EQ(log_rows(t, "b").size(), 6u);
}

// Puts a fake program first on PATH that appends its arguments to a file.
class FakeProgram {
public:
    // The script writes every argument followed by "|" and ends each call with a newline. A call
    // with the arguments add and "a b" gives the line "add|a b|", so a space inside an argument
    // can be told from a break between two.
    FakeProgram(const std::string& name) : log_(dir_.path() / (name + ".log")) {
        const fs::path program = dir_.path() / name;
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << log_.string()
                               << "'; done\necho >> '" << log_.string() << "'\n";
        // The script needs the execute permission, or the search along PATH would pass it by.
        fs::permissions(program, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The folder goes in front of the old PATH, so the fake is found first while the shell's
        // other programs can still be found.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    // Restores PATH when the object goes out of scope, also when a failed assertion leaves the
    // test early.
    ~FakeProgram() { setenv("PATH", old_path_.c_str(), 1); }
    // Gives one entry per finished line. Before the first call the log file does not exist, the
    // stream fails to open and the result is empty.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    // Has to stay declared before log_: members are built in the order of declaration, and the
    // path of the log is made from this folder.
    testing::TempDir dir_;
    fs::path log_;
    std::string old_path_;
};

TEST(DoCreateBackup, CommitsToGitOnlyWhenTheDataFolderIsARepository) {
    testing::TestCore t;
    FakeProgram git("git");
    add_book(t, "b", "Book -m", "", {});
    auto first = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(git.calls().empty());

    // An empty .git folder is enough here, since the backup looks for the folder and the fake git
    // does not read it.
    fs::create_directory(t.data_dir() / ".git");
    auto second = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(second.ok());
    // The rows are sorted by time, so the last one is the second backup, the one the commit
    // message must name.
    const std::string created_at = log_rows(t, "b").back().created_at;
    auto calls = git.calls();
    const std::string repo = t.data_dir().string();
    // The "--" keeps git from reading the path as an option. The message arrives as one argument,
    // so the "-m" in the title stays part of the text.
    EXPECT_THAT(calls, ElementsAre("-C|" + repo + "|add|--|" + *second + "|",
                                   "-C|" + repo + "|commit|-m|Backup: Book -m - " + created_at + "|"));
}

TEST(DoCreateBackup, GitAbsenceIsNoFailure) {
    testing::TestCore t;
    fs::create_directory(t.data_dir() / ".git");
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    // With no folder to search, git cannot be started at all, which is different from a git that
    // runs and fails.
    setenv("PATH", "/nonexistent", 1);
    add_book(t, "b", "Book", "", {});
    auto r = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    // PATH is restored before the result is checked, so a failed check does not leave later tests
    // without their programs.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(r.ok());
}

TEST(DoCreateBackup, RealGitRepositoryGetsACommit) {
    if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    testing::TestCore t;
    const std::string repo = t.data_dir().string();
    // The name and the address are set in this repository only, so the commit does not depend on
    // the git settings of the machine.
    ASSERT_EQ(std::system(("git -C '" + repo + "' init -q && git -C '" + repo + "' config user.email t@example.org && git -C '" +
                           repo + "' config user.name Tester")
                              .c_str()),
              0);
    add_book(t, "b", "Book", "", {});
    ASSERT_TRUE(do_create_backup(t.app(), t.core().state().pool(), "b", "manual").ok());
    // grep -q answers 0 only when the log has a matching line, so this passes only if the commit
    // was really made.
    EXPECT_EQ(std::system(("git -C '" + repo + "' log --oneline 2>/dev/null | grep -q 'Backup: Book - '").c_str()), 0);
}

// A folder that even root cannot write into.
fs::path unwritable_folder(const testing::TempDir& tmp) {
    // Permission bits do not stop root, so a read-only folder would be writable in a container.
    // /sys is a kernel file system that refuses new files from root as well.
    if (geteuid() == 0) return "/sys";
    fs::path dir = tmp.path() / "read-only";
    fs::create_directories(dir);
    // Read and execute stay set, so the folder can still be looked into and only the writing
    // fails.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    return dir;
}

void set_backup_folder(testing::TestCore& t, const std::string& value) {
    // Saving does not check the folder, which lets the tests store one that is missing, is a file
    // or cannot be written.
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", value}});
}

// Maps each path relative to the root to the text of the file, or to "<dir>" for a folder, so that
// empty folders take part in a comparison too.
std::map<std::string, std::string> tree_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? std::string("<dir>") : read_file(e.path());
    }
    return out;
}

TEST(CustomBackupTree, AwkwardTitlesEachGetTheirOwnFile) {
    testing::TestCore t;
    testing::TempDir custom;
    FakeProgram git("git");
    fs::create_directory(t.data_dir() / ".git");
    const std::string long_title(300, 'L');
    const std::string doc = R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Arrival"}]},
        {"type":"paragraph","content":[{"type":"text","text":"a < b & c > d "},
                                       {"type":"text","text":"bold","marks":[{"type":"bold"}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]}]}]}]})";
    // Each title tests a naming rule. "  Notes. " loses its outer blanks and final dot, "..." has
    // nothing left and becomes "untitled", and characters such as ":", "/", "?" and "\" become
    // hyphens. The two chapters of the same name under p1 share one folder, so their scenes have
    // to be numbered across both.
    add_book(t, "b", "Saga: Vol/1?", "Ada",
             {{"notes", "section", "  Notes. ", std::nullopt, 0, "<p>5 &lt; 6 and <strong>bold</strong></p>"},
              {"p1", "part", "Part I", std::nullopt, 1},
              {"c1", "chapter", "Chapter 1: Arrival?", "p1", 0},
              {"s1", "section", "Scene", "c1", 0, doc},
              {"s2", "section", "Scene", "c1", 1, "second"},
              {"s3", "section", "...", "c1", 2},
              {"c1b", "chapter", "Chapter 1: Arrival?", "p1", 1},
              {"s4", "section", "Scene", "c1b", 0, "third"},
              {"p2", "part", "a\\b", std::nullopt, 2},
              {"top", "section", "Part I", std::nullopt, 3, "plain text < kept"},
              {"c2", "chapter", "Notes.md", std::nullopt, 4},
              {"long", "section", long_title, "c2", 0, "long"},
              {"kid", "section", "Kid", "notes", 0, "under a section"}});
    set_backup_folder(t, custom.path().string());

    auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "auto");
    ASSERT_TRUE(path.ok()) << path.error();
    const fs::path book_folder(*path);
    EXPECT_EQ(book_folder.filename(), "Saga- Vol-1-");
    // The folder above the book is the time stamp, shaped like "2000-01-01_00-00-00": 19
    // characters with the underscore at index 10.
    const std::string stamp = book_folder.parent_path().filename().string();
    EXPECT_EQ(book_folder.parent_path().parent_path(), custom.path());
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[10], '_');

    // 252 letters and ".md" make 255, the usual limit for a file name. The title is cut and the
    // ending kept.
    const std::string long_name = std::string(252, 'L') + ".md";
    // Folders and files draw on the same names: the chapter "Notes.md" meets the file of the
    // section "Notes." and gets " (2)", while the folder "Part I" and the file "Part I.md" do not
    // clash. HTML and editor JSON come out as Markdown. A part with no children still gets its
    // folder, and a section with no text an empty file.
    std::map<std::string, std::string> expected{
        {"Notes.md", "5 < 6 and **bold**"},
        {"Kid.md", "under a section"},  // a section's children share its folder
        {"Part I", "<dir>"},
        {"Part I/Chapter 1- Arrival-", "<dir>"},
        {"Part I/Chapter 1- Arrival-/Scene.md", "## Arrival\n\na < b & c > d **bold**\n\n- item"},
        {"Part I/Chapter 1- Arrival-/Scene (2).md", "second"},
        {"Part I/Chapter 1- Arrival-/untitled.md", ""},
        {"Part I/Chapter 1- Arrival-/Scene (3).md", "third"},
        {"a-b", "<dir>"},
        {"Part I.md", "plain text < kept"},
        {"Notes.md (2)", "<dir>"},
        {"Notes.md (2)/" + long_name, "long"},
    };
    auto files = tree_files(book_folder);
    // The manifest names the node of every file, for a restore to find it
    // after a rename or a move; it is not a section file.
    const Json manifest = Json::parse(files[".olvane-backup.json"]);
    files.erase(".olvane-backup.json");
    EXPECT_EQ(files, expected);
    std::map<std::string, std::string> nodes;
    // The map is keyed by file, so numbered names such as "Scene (2).md" can be traced to their
    // node, which the titles alone could not do.
    for (const auto& entry : manifest["files"]) nodes[entry["file"]] = entry["id"];
    // Sections alone are listed, including s3 with its empty file. Folders of parts and chapters
    // have no entry here.
    EXPECT_EQ(nodes, (std::map<std::string, std::string>{{"Notes.md", "notes"},
                                                          {"Kid.md", "kid"},
                                                          {"Part I/Chapter 1- Arrival-/Scene.md", "s1"},
                                                          {"Part I/Chapter 1- Arrival-/Scene (2).md", "s2"},
                                                          {"Part I/Chapter 1- Arrival-/untitled.md", "s3"},
                                                          {"Part I/Chapter 1- Arrival-/Scene (3).md", "s4"},
                                                          {"Part I.md", "top"},
                                                          {"Notes.md (2)/" + long_name, "long"}}));

    auto rows = log_rows(t, "b");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_path, *path);
    // The logged size of a tree is the sum of its section files. Folders add nothing, and the
    // manifest is left out of the sum.
    std::int64_t bytes = 0;
    for (const auto& [name, text] : expected)
        if (text != "<dir>") bytes += static_cast<std::int64_t>(text.size());
    EXPECT_EQ(rows[0].size, bytes);
    EXPECT_TRUE(git.calls().empty());  // the custom layout is never committed
    EXPECT_FALSE(fs::exists(custom.path() / ".olvane-write-test"));
}

// Editor JSON nested deeper than the model reads fails no backup: both
// layouts keep its words.
TEST(CustomBackupTree, ContentTooDeepToReadIsKeptInBothLayouts) {
    std::string deep = R"({"type":"paragraph","content":[{"type":"text","text":"deepest words"}]})";
    // Wraps the paragraph from the inside out in 80 block quotes, then the whole is put into a
    // document. The result is valid JSON, and only its depth is unusual.
    for (int i = 0; i < 80; ++i) deep = R"({"type":"blockquote","content":[)" + deep + "]}";
    deep = R"({"type":"doc","content":[)" + deep + "]}";
    testing::TestCore t;
    add_book(t, "b", "Deep", "", {{"c", "chapter", "C", std::nullopt, 0}, {"s", "section", "S", "c", 0, deep}});

    auto single = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(single.ok()) << single.error();
    // The single file does not read the document, so the JSON stands in it unchanged at any depth.
    EXPECT_THAT(read_file(*single), HasSubstr("#### S\n\n" + deep + "\n\n"));

    testing::TempDir custom;
    set_backup_folder(t, custom.path().string());
    auto tree = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(tree.ok()) << tree.error();
    // The tree has to turn the document into Markdown and cannot read this one in full. Just the
    // words are checked, not their form.
    EXPECT_THAT(read_file(fs::path(*tree) / "C" / "S.md"), HasSubstr("deepest words"));
}

TEST(CustomBackupTree, EmptyBookLeavesAnEmptyFolder) {
    testing::TestCore t;
    testing::TempDir custom;
    add_book(t, "b", "Empty", "", {});
    set_backup_folder(t, custom.path().string());
    auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(fs::is_directory(*path));
    // Without a section there is no manifest either, so the folder is really empty and the logged
    // size is 0.
    EXPECT_TRUE(fs::is_empty(*path));
    EXPECT_EQ(log_rows(t, "b")[0].size, 0);
}

TEST(CustomBackupTree, PruningRemovesTheBookFolderAndKeepsTheStampFolder) {
    testing::TestCore t;
    testing::TempDir custom;
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "x"}});
    set_backup_folder(t, custom.path().string());
    // Stands for an earlier backup in the folder layout: a stamp folder with the book's folder and
    // one file in it.
    fs::path old_book = custom.path() / "2000-01-01_00-00-00" / "Book";
    write_file(old_book / "S.md", "old");
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at) VALUES ('old', 'b', ?, 'auto', '2000')",
                          {old_book.string()})
                    .ok());
    // These 29 and the "old" row make thirty, so the next backup pushes out one. The dates need
    // not be real, as they are only compared as text: "2000" sorts before "2001-00". The files lie
    // in the default layout, which shows that both layouts count together.
    for (int i = 0; i < 29; ++i) fake_backup(t, "b", "auto", i, fmt::format("2001-{:02}", i));
    ASSERT_TRUE(do_create_backup(t.app(), t.core().state().pool(), "b", "auto").ok());
    EXPECT_FALSE(fs::exists(old_book));
    EXPECT_TRUE(fs::is_directory(old_book.parent_path()));
}

TEST(CustomBackupTree, UnusableFoldersFallBackToTheDefaultLayout) {
    testing::TempDir tmp;
    write_file(tmp.path() / "a-file", "x");
    struct Case {
        std::string folder;
        std::string warning;
    };
    // The first two share a warning because neither is a directory. The third exists and is one,
    // so it gets past that check and fails at the write test.
    const std::vector<Case> cases{
        {(tmp.path() / "missing").string(), "Warning: Custom backup path does not exist or is not a directory: "},
        {(tmp.path() / "a-file").string(), "Warning: Custom backup path does not exist or is not a directory: "},
        {unwritable_folder(tmp).string(), "Warning: Custom backup path is not writable: "},
    };
    for (const auto& c : cases) {
        // A new store for each case, so every backup starts with an empty log and an empty default
        // folder.
        testing::TestCore t;
        add_book(t, "b", "Book", "", {});
        set_backup_folder(t, c.folder);
        ::testing::internal::CaptureStderr();
        auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(path.ok()) << c.folder << ": " << path.error();
        EXPECT_THAT(*path, StartsWith((t.data_dir() / "backups" / "b").string())) << c.folder;
        // The whole of stderr is compared, so the warning must come once, with the folder as it
        // was set, and nothing else may be printed during the run.
        EXPECT_EQ(err, c.warning + c.folder + "\n");
    }
}

TEST(CustomBackupTree, TheDefaultRootNamedAsCustomFolderKeepsTheDefaultLayout) {
    // With and without a closing slash, since the two name the same folder and a plain comparison
    // of the texts would take one of them for a custom folder.
    for (const std::string suffix : {"", "/"}) {
        testing::TestCore t;
        FakeProgram git("git");
        // The folder has to exist beforehand, or the setting would be turned down as missing and
        // the test would pass for another reason.
        fs::create_directories(t.data_dir() / "backups");
        fs::create_directory(t.data_dir() / ".git");
        add_book(t, "b", "Book", "", {});
        set_backup_folder(t, (t.data_dir() / "backups").string() + suffix);
        auto path = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(path.ok());
        EXPECT_EQ(fs::path(*path).extension(), ".md");
        // Two calls, the add and the commit. The folder layout makes none, so this confirms which
        // layout ran.
        EXPECT_EQ(git.calls().size(), 2u);
    }
}

TEST(BackupCommands, ListIsNewestFirstAndAtMostFifty) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {});
    // A book without backups is answered with an empty list and not with an error.
    EXPECT_EQ(t.ok("get_backup_list", {{"bookId", "b"}}), Json::array());
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at, size_bytes) "
                              "VALUES (?, 'b', ?, ?, ?, ?)",
                              {fmt::format("id-{:02}", i), fmt::format("/p/{}", i), i % 3 ? "auto" : "manual",
                               fmt::format("2026-01-01T00:{:02}:00+01:00", i), i * 10})
                        .ok());
    // This row is newer than all the others but belongs to another book. If the query forgot the
    // book, it would come first.
    ASSERT_TRUE(t.pool().exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at) VALUES ('x', 'other', 'p', 'auto', '2099')").ok());
    Json list = t.ok("get_backup_list", {{"bookId", "b"}});
    ASSERT_EQ(list.size(), 50u);
    // The ids follow the minutes, so the newest is id-59 and the fiftieth is id-10. The ten oldest
    // are left out.
    EXPECT_EQ(list[0]["id"], "id-59");
    EXPECT_EQ(list[49]["id"], "id-10");
    std::vector<std::string> keys;
    // The keys are collected in the order of the answer, so the check covers the order as well as
    // the names, and shows that book_id is not sent.
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("id", "file_path", "trigger", "created_at", "size_bytes"));
    // Row 59 was given 59 * 10 bytes. The next two are 58, which leaves 1 when divided by 3 and is
    // "auto", and 57, which divides evenly and is "manual".
    EXPECT_EQ(list[0]["size_bytes"], 590);
    EXPECT_EQ(list[1]["trigger"], "auto");
    EXPECT_EQ(list[2]["trigger"], "manual");
}

TEST(BackupCommands, CreateBackupAnswersThePathAndListsIt) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {});
    Json path = t.ok("create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}});
    ASSERT_TRUE(path.is_string());
    EXPECT_TRUE(fs::exists(path.get<std::string>()));
    Json list = t.ok("get_backup_list", {{"bookId", "b"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["file_path"], path);
    EXPECT_EQ(list[0]["trigger"], "manual");
    // A missing trigger is refused by name and does not fall back to a default.
    EXPECT_THAT(t.err("create_backup", {{"bookId", "b"}}), HasSubstr("missing required key triggeredBy"));
}

TEST(BackupCommands, DefaultPathIsNotCreated) {
    testing::TestCore t;
    EXPECT_EQ(t.ok("get_default_backup_path"), (t.data_dir() / "backups").string());
    // Asking for the path must have no effect on the disk. The folder appears with the first
    // backup or when it is opened.
    EXPECT_FALSE(fs::exists(t.data_dir() / "backups"));
}

TEST(BackupCommands, ValidateBackupPath) {
    testing::TempDir tmp;
    testing::TestCore t;
    write_file(tmp.path() / "file.txt", "x");
    EXPECT_EQ(t.ok("validate_backup_path", {{"path", tmp.path().string()}}), true);
    EXPECT_FALSE(fs::exists(tmp.path() / ".olvane-write-test"));
    EXPECT_EQ(t.err("validate_backup_path", {{"path", (tmp.path() / "file.txt").string()}}), "Path is not a folder");
    EXPECT_EQ(t.err("validate_backup_path", {{"path", (tmp.path() / "nope").string()}}), "Folder does not exist");
    // An empty path counts as a missing folder and does not stand for the current directory.
    EXPECT_EQ(t.err("validate_backup_path", {{"path", ""}}), "Folder does not exist");
    EXPECT_THAT(t.err("validate_backup_path", {{"path", unwritable_folder(tmp).string()}}),
                StartsWith("Cannot write to folder: "));
    // The message must not stop at the colon: the reason given by the system has to follow it.
    EXPECT_THAT(t.err("validate_backup_path", {{"path", unwritable_folder(tmp).string()}}),
                ::testing::Not(::testing::EndsWith(": ")));
}

// Inside the data folder only the default backups folder is a backup's to
// fill: a custom folder anywhere else there is refused, and a backup falls
// back to the default layout, writing nothing into the store's folders.
TEST(BackupCommands, ACustomFolderInsideTheDataFolderIsRefused) {
    testing::TestCore t;
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "text"}});
    const fs::path data = t.data_dir();
    // The folders exist and can be written, so their place inside the data folder is the one thing
    // left to refuse them for.
    fs::create_directories(data / "books" / "b");
    fs::create_directories(data / "exports");
    // The last entry, books/.., is the data folder by another name, so the check has to resolve
    // the path before it compares. The message still shows the path as it was given.
    const fs::path folders[] = {data, data / "books", data / "books" / "b", data / "exports", data / "books" / ".."};
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(t.err("validate_backup_path", {{"path", folder.string()}}),
                  "Cannot export into the application data folder: " + folder.string());
        set_backup_folder(t, folder.string());
        const std::string path = t.ok("create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}}).get<std::string>();
        // rfind with position 0 asks whether the text starts with the prefix. The closing slash
        // keeps a folder such as "b2" from passing for "b".
        EXPECT_TRUE(path.rfind((data / "backups" / "b").string() + "/", 0) == 0) << path;
    }
    EXPECT_TRUE(fs::is_empty(data / "books" / "b"));
    EXPECT_TRUE(fs::is_empty(data / "exports"));
    fs::create_directories(data / "backups");
    // The one place inside the data folder that is accepted, which the refusals above must not
    // cover.
    EXPECT_EQ(t.ok("validate_backup_path", {{"path", (data / "backups").string()}}), true);
}

// The write test once opened a fixed name with truncation: a link of that
// name made it overwrite, then delete, whatever the link pointed at.
TEST(BackupCommands, TheWriteTestNeverFollowsALinkNorTouchesAnExistingFile) {
    testing::TempDir tmp;
    testing::TestCore t;
    const fs::path folder = tmp.path() / "backups";
    fs::create_directories(folder);
    const fs::path victim = write_file(tmp.path() / "precious.txt", "keep me");
    fs::create_symlink(victim, folder / ".olvane-write-test");
    // A file of the user's whose name begins like that of the write test. It has to survive, so a
    // cleanup by prefix would be wrong.
    const fs::path own = write_file(folder / ".olvane-write-test-0000000000000000", "mine");

    // The taken name must not make the folder count as unusable: the test has to find another name
    // and still succeed.
    EXPECT_EQ(t.ok("validate_backup_path", {{"path", folder.string()}}), true);
    // The custom-folder backup runs the same test before writing.
    add_book(t, "b", "Book", "", {{"s", "section", "S", std::nullopt, 0, "text"}});
    set_backup_folder(t, folder.string());
    t.ok("create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}});

    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder / ".olvane-write-test"));
    EXPECT_EQ(read_file(own), "mine");
    std::set<std::string> left;
    // Collects what lies in the folder now. The backup's own stamp folder is among it and is
    // skipped below, because only names with the write test's prefix matter.
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left.count(".olvane-write-test"), 1u);
    for (const auto& name : left) {
        if (name.rfind(".olvane-write-test", 0) == 0) {
            // Two such names were there from the start. A third would be a file that one of the
            // two write tests left behind.
            EXPECT_TRUE(name == ".olvane-write-test" || name == own.filename().string()) << name;
        }
    }
}

TEST(BackupCommands, ReadablePathShortensTheHomeFolder) {
    testing::TestCore t;
    auto home = t.app().home_dir();
    ASSERT_TRUE(home.ok());
    const std::string h = home->string();
    // The home folder itself becomes "~" with no slash after it. Below it only the beginning is
    // replaced, and a path elsewhere or an empty one comes back unchanged.
    EXPECT_EQ(t.ok("get_readable_path", {{"path", h}}), "~");
    EXPECT_EQ(t.ok("get_readable_path", {{"path", h + "/Dropbox/Backups"}}), "~/Dropbox/Backups");
    EXPECT_EQ(t.ok("get_readable_path", {{"path", "/elsewhere/x"}}), "/elsewhere/x");
    EXPECT_EQ(t.ok("get_readable_path", {{"path", ""}}), "");
}

TEST(BackupCommands, OpenBackupFolderCreatesAndOpensTheRightFolder) {
    testing::TestCore t;
    testing::TempDir custom;
    FakeProgram opener("xdg-open");
    // No book of this id is stored, and the command still succeeds: it makes the default folder
    // for the id and opens it without looking the book up.
    EXPECT_EQ(t.ok("open_backup_folder", {{"bookId", "never-backed-up"}}), nullptr);
    const fs::path per_book = t.data_dir() / "backups" / "never-backed-up";
    EXPECT_TRUE(fs::is_directory(per_book));

    set_backup_folder(t, custom.path().string());
    // With a usable custom folder set, that folder itself is opened, not one for the book.
    EXPECT_EQ(t.ok("open_backup_folder", {{"bookId", "b"}}), nullptr);
    // The custom folder no longer exists, so the command goes back to the default one. The id
    // "../b" is cleaned to "..-b" there, which keeps the new folder below backups.
    set_backup_folder(t, (custom.path() / "gone").string());
    EXPECT_EQ(t.ok("open_backup_folder", {{"bookId", "../b"}}), nullptr);
    EXPECT_TRUE(fs::is_directory(t.data_dir() / "backups" / "..-b"));

    // The opener runs in the background: wait for its three calls, as long as a busy machine takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop stops at the third call or at the deadline. If a call is missing, the comparison
    // below fails and shows which one.
    while (opener.calls().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto calls = opener.calls();
    // The calls run in the background and may finish in any order, so both lists are sorted before
    // they are compared.
    std::sort(calls.begin(), calls.end());
    // Each line ends with the "|" that the fake program puts after an argument, so an exact match
    // also proves that the folder was the sole argument.
    std::vector<std::string> expected{per_book.string() + "|", custom.path().string() + "|",
                                      (t.data_dir() / "backups" / "..-b").string() + "|"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
}

TEST(BackupCommands, OpenBackupFolderReportsAMissingOpener) {
    testing::TestCore t;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    // With this PATH the opener cannot be found. Although it normally runs in the background, a
    // failed start has to reach the caller as an error that names the program.
    setenv("PATH", "/nonexistent", 1);
    auto error = t.err("open_backup_folder", {{"bookId", "b"}});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_THAT(error, HasSubstr("xdg-open"));
}

}  // namespace
}  // namespace olvane
