/*
 * Runs the cover commands save_cover_image, clear_cover_image and save_cover_text through a
 * TestCore and checks each outcome in up to three places: the answer or error text, the row in
 * books, and the files under books/<id> in the data directory. An image test makes the book row,
 * writes a source file and records it as picked, then sends the command, because a save is refused
 * when the book is unknown or the file was never picked. The refusal tests also compare the row
 * and the folder afterwards, so a save that fails halfway shows up. Each test builds its own
 * TestCore, so no database or folder carries over.
 */
#include "commands/cover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/files.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;
using Opt = std::optional<std::string>;

using testing::read_file;
using testing::write_file;

// Gives the bare names of the entries in the folder, in a set so that directory order does not
// matter. The error_code form of the iterator turns a missing folder into an empty set instead of
// an exception.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
}

// The fixed time becomes the book's updated_at, which later checks compare against to prove that
// cover commands leave it alone.
void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", "T"}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
}

// An empty optional stands for a NULL column and differs from an empty string; the cover text test
// relies on that difference.
struct Covers {
    Opt front, back, blurb, author_bio, spine_color, updated_at;
};
// Reads the row anew on each call, so a result kept from before a command does not change with it.
// The book must exist, since the row is dereferenced right after the check.
Covers covers_of(testing::TestCore& t, const std::string& id) {
    auto row = t.pool().query_one(
        "SELECT cover_front_path, cover_back_path, blurb, author_bio, spine_color, updated_at FROM books WHERE id = ?", {id});
    EXPECT_TRUE(row.ok() && *row);
    const auto& r = **row;
    // The order must match the field order of Covers. All six have the same type, so two swapped
    // values would still compile.
    return {*r.opt_text("cover_front_path"), *r.opt_text("cover_back_path"), *r.opt_text("blurb"),
            *r.opt_text("author_bio"),       *r.opt_text("spine_color"),     *r.opt_text("updated_at")};
}

//! A small PNG that decodes: covers must be pictures that pass the picture check.
const std::string kPng = testing::fixture("pdf/red.png");

//! A file the user picked in an open dialog.
fs::path picked(testing::TestCore& t, const fs::path& path, const std::string& bytes) {
    // The file has to be both written and recorded: saving an existing file from outside the data
    // directory fails until record_pick has been given its path.
    write_file(path, bytes);
    t.app().record_pick(path);
    return path;
}

Json save(const std::string& book, const std::string& side, const fs::path& path) {
    return {{"bookId", book}, {"side", side}, {"path", path.string()}};
}

TEST(SaveCoverImage, SavingTwiceKeepsOnlyTheNewerFileOfThatSide) {
    testing::TestCore t;
    make_book(t, "b");
    const fs::path folder = t.data_dir() / "books" / "b";
    // Bytes added after the end of a PNG do not stop it from decoding, so each source stays a
    // valid picture yet can be told apart by its contents.
    const auto one = picked(t, t.data_dir() / "incoming" / "one.png", kPng + "first");
    const auto two = picked(t, t.data_dir() / "incoming" / "two.png", kPng + "second");
    // PNG bytes under a .webp name: the stored file takes its extension from the source name, not
    // from the contents.
    const auto back = picked(t, t.data_dir() / "incoming" / "back.webp", kPng + "back");
    // The name book duplication gives a cover: no millisecond part, so it is no "cover-front-" file.
    write_file(folder / "cover-front.png", "duplicated");

    // The back is saved first so that the two front saves after it can prove they remove only
    // front files.
    const std::string first = t.ok("save_cover_image", save("b", "back", back));
    const std::string front1 = t.ok("save_cover_image", save("b", "front", one));
    EXPECT_THAT(fs::path(front1).filename().string(), MatchesRegex("cover-front-[1-9][0-9]*\\.png"));
    EXPECT_EQ(fs::path(front1).parent_path(), folder);
    const std::string front2 = t.ok("save_cover_image", save("b", "front", two));
    // The saves follow each other directly, so the names must differ even when hardly any time
    // passes between them.
    EXPECT_NE(front1, front2);
    EXPECT_EQ(read_file(front2), kPng + "second");
    EXPECT_EQ(covers_of(t, "b").front, front2);
    EXPECT_EQ(covers_of(t, "b").back, first);
    // Four files were put in this folder and three remain: the first front is gone, while the back
    // and the file without a number stay.
    EXPECT_THAT(files_in(folder), UnorderedElementsAre(fs::path(front2).filename().string(),
                                                       fs::path(first).filename().string(), "cover-front.png"));
    EXPECT_THAT(fs::path(first).filename().string(), MatchesRegex("cover-back-[0-9]+\\.webp"));
    // Covers do not touch the book's update time.
    EXPECT_EQ(covers_of(t, "b").updated_at, "2026-01-01T00:00:00.000Z");
}

TEST(SaveCoverImage, ExtensionsAreStoredInLowerCaseWithJpgAsTheFallback) {
    testing::TestCore t;
    make_book(t, "b");
    struct Case {
        const char* name;
        const char* stored_ext;
    };
    // Only the part after the last dot counts, so "a.b.PnG" gives ".png". A leading dot starts a
    // name rather than an extension, so ".hidden" falls back to ".jpg" just as "noext" does.
    // ".jpeg" is kept and not shortened. The last case shows that lower-casing reaches beyond
    // ASCII: the UTF-8 pair C3 89 becomes C3 A9.
    for (auto c : {Case{"Scan.JPEG", ".jpeg"}, Case{"noext", ".jpg"}, Case{".hidden", ".jpg"}, Case{"a.b.PnG", ".png"},
                   Case{"\xC3\x89T\xC3\x89.\xC3\x89PS", ".\xC3\xA9ps"}}) {
        const auto source = picked(t, t.data_dir() / "incoming" / c.name, kPng + c.name);
        const std::string stored = t.ok("save_cover_image", save("b", "front", source));
        EXPECT_EQ(fs::path(stored).extension().string(), c.stored_ext) << c.name;
        EXPECT_EQ(read_file(stored), kPng + c.name);
    }
}

TEST(SaveCoverImage, PickingTheStoredFileItselfKeepsTheCover) {
    testing::TestCore t;
    make_book(t, "b");
    const auto source = picked(t, t.data_dir() / "incoming" / "c.jpg", kPng + "the image");
    const std::string stored = t.ok("save_cover_image", save("b", "front", source));
    // Source and current cover are the same file here, so the copy must be complete before the old
    // file is removed, or the picture would be lost. The stored path was never recorded as picked;
    // being a stored cover is enough to make it readable.
    const std::string again = t.ok("save_cover_image", save("b", "front", stored));
    EXPECT_NE(again, stored);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(read_file(again), kPng + "the image");
    EXPECT_EQ(covers_of(t, "b").front, again);
    EXPECT_EQ(files_in(t.data_dir() / "books" / "b").size(), 1u);
}

TEST(SaveCoverImage, RefusesNamesThatAreNoPlainNameBeforeBuildingAPath) {
    testing::TestCore t;
    make_book(t, "b");
    // The contents are no picture, so getting the name errors below also shows that names are
    // checked before the picture is.
    const auto source = picked(t, t.data_dir() / "incoming" / "c.png", "x");
    struct Case {
        const char* book;
        const char* side;
        const char* error;
    };
    // Both values become parts of a path. Empty, "." and ".." would point at the folder itself or
    // its parent, and a slash would lead into another folder.
    for (auto c : {Case{"", "front", "Invalid book id"}, Case{".", "front", "Invalid book id"},
                   Case{"..", "front", "Invalid book id"}, Case{"../b", "front", "Invalid book id"},
                   Case{"b", "", "Invalid cover side"}, Case{"b", "../front", "Invalid cover side"},
                   Case{"b", "..", "Invalid cover side"}, Case{"b", "x/y", "Invalid cover side"}}) {
        EXPECT_THAT(t.err("save_cover_image", save(c.book, c.side, source)), HasSubstr(c.error)) << c.book << " " << c.side;
    }
    // Making a book adds only the row. The books folder appears with the first stored cover, so
    // its absence proves that no refused save got as far as writing.
    EXPECT_FALSE(fs::exists(t.data_dir() / "books"));
    EXPECT_EQ(covers_of(t, "b").front, std::nullopt);
    EXPECT_EQ(covers_of(t, "b").back, std::nullopt);
}

TEST(SaveCoverImage, OnlyCopiesFilesThePageMayRead) {
    testing::TestCore t;
    make_book(t, "b");
    testing::TempDir outside;
    // Written without record_pick and outside the data directory, so nothing yet allows it to be
    // read.
    const auto photo = write_file(outside.path() / "photo.png", kPng + "outside");
    EXPECT_THAT(t.err("save_cover_image", save("b", "front", photo)), HasSubstr("is neither a stored cover"));
    EXPECT_EQ(covers_of(t, "b").front, std::nullopt);
    // The same path now passes, which shows that the pick alone made the difference.
    t.app().record_pick(photo);
    const std::string stored = t.ok("save_cover_image", save("b", "front", photo));
    EXPECT_EQ(read_file(stored), kPng + "outside");
    // A missing source is refused and the current cover stays.
    EXPECT_THAT(t.err("save_cover_image", save("b", "front", t.data_dir() / "missing.png")), HasSubstr("Cannot read file: "));
    // The book's folder exists by now because of the save above, so this reaches the check for a
    // regular file rather than the one for a missing file.
    EXPECT_THAT(t.err("save_cover_image", save("b", "front", t.data_dir() / "books" / "b")), HasSubstr("not a regular file"));
    EXPECT_EQ(covers_of(t, "b").front, stored);
    EXPECT_TRUE(fs::exists(stored));
}

TEST(SaveCoverImage, ADatabaseFailureLeavesThePreviousCover) {
    testing::TempDir dir;
    const auto source = write_file(dir.path() / "incoming" / "c.png", "x");
    const fs::path old = write_file(dir.path() / "books" / "b" / "cover-front-5.png", "old");
    // The second argument leaves the database closed. The files are laid out beforehand, so the
    // core starts on a folder that already holds a cover.
    testing::TestCore t(dir.path(), false);
    EXPECT_EQ(t.err("save_cover_image", save("b", "front", source)), "database not initialized");
    // The old file is still there and no new one lies beside it: the database error comes before
    // any copy or removal.
    EXPECT_THAT(files_in(dir.path() / "books" / "b"), ElementsAre("cover-front-5.png"));
    EXPECT_EQ(read_file(old), "old");
}

// An unknown book once answered ok and left a file that nothing removes.
TEST(SaveCoverImage, AnUnknownBookIsRefusedBeforeAnyFileIsWritten) {
    testing::TestCore t;
    const auto source = picked(t, t.data_dir() / "incoming" / "c.png", "x");
    // The source is no picture, yet the answer names the book, so the row is looked up before the
    // contents are judged.
    EXPECT_EQ(t.err("save_cover_image", save("ghost", "front", source)), "Book not found: ghost");
    EXPECT_FALSE(fs::exists(t.data_dir() / "books"));
}

TEST(SaveCoverImage, TakesJpegPngAndWebpPicturesThatDecode) {
    testing::TestCore t;
    make_book(t, "b");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"photo.jpg", testing::fixture("pdf/red.jpg")},
        {"art.png", kPng},
        {"scan.webp", testing::fixture("pdf/pixel.webp")},
        // The extension does not decide: a PNG named .jpg is a picture all the same.
        {"named-wrong.jpg", kPng},
    };
    for (const auto& c : cases) {
        const auto source = picked(t, t.data_dir() / "incoming" / c.name, c.bytes);
        const std::string stored = t.ok("save_cover_image", save("b", "front", source));
        // The stored file equals the source byte for byte: the picture is decoded only to check it
        // and is not encoded again.
        EXPECT_EQ(read_file(stored), c.bytes) << c.name;
    }
}

// A lying JPEG, a picture of 30000 × 30000 pixels or a cut PNG were stored,
// then left out of the EPUB: a cover passes the same check as a section's
// pictures, every row of it, when it is saved.
TEST(SaveCoverImage, RefusesEveryPictureThePictureCheckRefusesAndKeepsTheCover) {
    testing::TestCore t;
    make_book(t, "b");
    const auto good = picked(t, t.data_dir() / "incoming" / "good.png", kPng);
    const std::string stored = t.ok("save_cover_image", save("b", "front", good));
    auto rows = testing::refused_pictures();
    // Pictures a section may hold but a cover may not be.
    rows.push_back({"a GIF", testing::fixture("pdf/pixel.gif")});
    rows.push_back({"an SVG", testing::fixture("pdf/square.svg")});
    int n = 0;
    for (const auto& row : rows) {
        // Each row gets a .png name, the GIF and the SVG included, so a refusal can only come from
        // the contents. The counter gives each source its own name, which the error must repeat.
        const std::string name = "picked-" + std::to_string(++n) + ".png";
        const auto source = picked(t, t.data_dir() / "incoming" / name, row.bytes);
        const std::string error = t.err("save_cover_image", save("b", "front", source));
        // Either opening is accepted, since the rows fail at different stages: some do not start
        // like a cover format, others do but cannot be used.
        EXPECT_THAT(error, MatchesRegex("(Not an image|Not a usable picture): " + name + " .*")) << row.name;
    }
    for (const auto& row : testing::over_budget_pictures()) {
        // A GIF is refused for its kind, so it would not give the message about megapixels
        // expected below.
        if (std::string(row.name).find("GIF") != std::string::npos) continue;  // no cover kind
        const auto source = picked(t, t.data_dir() / "incoming" / "big.png", row.bytes);
        EXPECT_THAT(t.err("save_cover_image", save("b", "front", source)),
                    MatchesRegex("Not a usable picture: big\\.png is a picture of [0-9]+ × [0-9]+ pixels, more than 50 megapixels"))
            << row.name;
    }
    // The first 60 bytes still hold the 8-byte PNG signature, so the file is recognised as a PNG
    // and fails only when it is decoded.
    const auto cut = picked(t, t.data_dir() / "incoming" / "cut.png", kPng.substr(0, 60));
    EXPECT_EQ(t.err("save_cover_image", save("b", "front", cut)),
              "Not a usable picture: cut.png does not decode as the PNG file it starts like");
    EXPECT_EQ(covers_of(t, "b").front, stored);
    EXPECT_EQ(read_file(stored), kPng);
    EXPECT_EQ(files_in(t.data_dir() / "books" / "b"), std::set<std::string>{fs::path(stored).filename().string()});
}

// A text file or a huge picture once replaced the cover (and removed the old file).
TEST(SaveCoverImage, RefusesFilesThatAreNoImageOrTooLargeAndKeepsTheCover) {
    testing::TestCore t;
    make_book(t, "b");
    const auto good = picked(t, t.data_dir() / "incoming" / "good.png", kPng + "cover");
    const std::string stored = t.ok("save_cover_image", save("b", "front", good));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Each row fails at recognition. "short.png" ends inside the PNG signature. "riff.webp" shares
    // the RIFF container with WebP but names WAVE as its content; its length of 16 is given
    // because the string holds zero bytes and would otherwise end at the first one.
    const Case cases[] = {
        {"notes.png", "just some text", "Not an image: notes.png is no JPEG, PNG or WebP file"},
        {"empty.jpg", "", "Not an image: empty.jpg"},
        {"short.png", "\x89PN", "Not an image: short.png"},
        {"riff.webp", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "Not an image: riff.webp"},
        {"page.pdf", "%PDF-1.7\n", "Not an image: page.pdf"},
    };
    for (const auto& c : cases) {
        const auto source = picked(t, t.data_dir() / "incoming" / c.name, c.bytes);
        EXPECT_THAT(t.err("save_cover_image", save("b", "front", source)), HasSubstr(c.error)) << c.name;
    }
    // 50 MB of a PNG (sparse, so the test writes little).
    const auto huge = picked(t, t.data_dir() / "incoming" / "huge.png", kPng);
    // The message counts in units of 1024 × 1024 bytes: 50,000,000 / 1,048,576 is about 47.7.
    fs::resize_file(huge, 50'000'000);
    EXPECT_EQ(t.err("save_cover_image", save("b", "front", huge)), "Image too large: huge.png is 47.7 MB; a cover may be at most 32 MB");
    // Exactly at the limit is still taken.
    const auto limit = picked(t, t.data_dir() / "incoming" / "limit.png", kPng);
    fs::resize_file(limit, commands::cover::kMaxCoverBytes);

    // These checks must stand before the save at the limit, because that one succeeds and replaces
    // the cover.
    EXPECT_EQ(covers_of(t, "b").front, stored);
    EXPECT_EQ(read_file(stored), kPng + "cover");
    EXPECT_EQ(files_in(t.data_dir() / "books" / "b"), std::set<std::string>{fs::path(stored).filename().string()});
    const std::string at_limit = t.ok("save_cover_image", save("b", "front", limit));
    // The padding after the picture is copied too, so the stored file has the full size.
    EXPECT_EQ(fs::file_size(at_limit), commands::cover::kMaxCoverBytes);
}

TEST(ClearCoverImage, RemovesTheCurrentFileOnlyAndClearsTheColumn) {
    testing::TestCore t;
    make_book(t, "b");
    const fs::path folder = t.data_dir() / "books" / "b";
    // One source serves both sides, as saving copies the picked file and leaves it in place.
    const auto src = picked(t, t.data_dir() / "incoming" / "c.png", kPng + "x");
    const std::string front = t.ok("save_cover_image", save("b", "front", src));
    const std::string back = t.ok("save_cover_image", save("b", "back", src));
    // The front column does not point at this file, so clearing the front must leave it even
    // though its name looks like a front cover.
    write_file(folder / "cover-front.png", "kept");

    EXPECT_EQ(t.ok("clear_cover_image", {{"bookId", "b"}, {"side", "front"}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(front));
    EXPECT_EQ(covers_of(t, "b").front, std::nullopt);
    EXPECT_EQ(covers_of(t, "b").back, back);
    EXPECT_THAT(files_in(folder), UnorderedElementsAre(fs::path(back).filename().string(), "cover-front.png"));

    // Nothing to remove, or a file already gone by hand: the column ends NULL all the same.
    EXPECT_EQ(t.ok("clear_cover_image", {{"bookId", "b"}, {"side", "front"}}), Json(nullptr));
    // The column still holds the path of a file that no longer exists, and clearing must not fail
    // on that.
    fs::remove(back);
    EXPECT_EQ(t.ok("clear_cover_image", {{"bookId", "b"}, {"side", "back"}}), Json(nullptr));
    EXPECT_EQ(covers_of(t, "b").back, std::nullopt);
    EXPECT_EQ(t.err("clear_cover_image", {{"bookId", "nobody"}, {"side", "back"}}),
              "Book not found: nobody");
    EXPECT_EQ(covers_of(t, "b").updated_at, "2026-01-01T00:00:00.000Z");
}

TEST(SaveCoverText, WritesOnlyTheGivenTexts) {
    testing::TestCore t;
    make_book(t, "b");
    struct Step {
        Json blurb, bio, spine;
        Opt want_blurb, want_bio, want_spine;
    };
    // The steps build on one another, each starting from the row the last one left. Null keeps a
    // column, while an empty string is stored as such: step two empties the blurb but keeps "Born
    // somewhere.", step three changes nothing, and step four empties the biography and replaces
    // the colour.
    const Step steps[] = {
        {"Back cover words", "Born somewhere.", "#123456", "Back cover words", "Born somewhere.", "#123456"},
        {"", nullptr, nullptr, "", "Born somewhere.", "#123456"},
        {nullptr, nullptr, nullptr, "", "Born somewhere.", "#123456"},
        {nullptr, "", "#000000", "", "", "#000000"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(t.ok("save_cover_text", {{"bookId", "b"}, {"blurb", s.blurb}, {"authorBio", s.bio}, {"spineColor", s.spine}}),
                  Json(nullptr));
        auto c = covers_of(t, "b");
        EXPECT_EQ(c.blurb, s.want_blurb);
        EXPECT_EQ(c.author_bio, s.want_bio);
        EXPECT_EQ(c.spine_color, s.want_spine);
        EXPECT_EQ(c.updated_at, "2026-01-01T00:00:00.000Z");
    }
    // With every text absent the database is not needed.
    testing::TestCore closed(false);
    // Here the keys are left out instead of being null, and both count as absent. The answer is ok
    // although no such book was made in this core, so the id is not looked up either.
    EXPECT_EQ(closed.ok("save_cover_text", {{"bookId", "b"}}), Json(nullptr));
    // A single given text is enough to need the database.
    EXPECT_EQ(closed.err("save_cover_text", {{"bookId", "b"}, {"blurb", "x"}}), "database not initialized");
}

}  // namespace
}  // namespace olvane
