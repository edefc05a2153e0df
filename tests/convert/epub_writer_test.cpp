/*
 * Checks the EPUB writer in widening steps: single editor blocks rendered to XHTML, whole books
 * and lone sections packed and unpacked again, the repair of package ids, and last the verdict of
 * epubcheck and xmllint. Small builders make editor JSON and node rows; render() takes one block
 * through reading, picture checks and rendering, while book() exports rows and hands back the
 * unpacked parts. For questions of structure, shape_of() reduces a package to its documents and
 * contents entries, so expectations stay short. Much of the markup is compared byte for byte, so a
 * change of spacing or attribute order in the writer shows up here.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <pugixml.hpp>
#include <sodium.h>

#include "convert/epub_check.h"
#include "convert/epub_images.h"
#include "doc/picture.h"
#include "convert/epub_package.h"
#include "convert/epub_render.h"
#include "convert/epub_writer.h"
#include "convert/export_nodes.h"
#include "convert/zip_archive.h"
#include "doc/json_reader.h"
#include "support/golden.h"

namespace olvane::convert {
namespace {

using testing::book_of;
using testing::node;
using testing::doc_of;

using nlohmann::json;
using doc::NodeRow;
namespace fs = std::filesystem;


// Marks default to null, which leaves the key out altogether, so plain text looks like a node that
// never had marks and not like one with an empty list.
json text(const std::string& t, json marks = nullptr) {
    json j{{"type", "text"}, {"text", t}};
    if (!marks.is_null()) j["marks"] = marks;
    return j;
}
// Attributes are written only when there are some, so a plain paragraph tests the case of a node
// without an attrs key.
json para(const std::string& t, json attrs = json::object()) {
    json p{{"type", "paragraph"}, {"content", json::array({text(t)})}};
    if (!attrs.empty()) p["attrs"] = attrs;
    return p;
}
// The level is JSON and not a number, so that a test can pass values an editor should not store,
// such as 9 or the text "2".
json heading(const std::string& t, json level) {
    return {{"type", "heading"}, {"attrs", {{"level", level}}}, {"content", json::array({text(t)})}};
}
// The alternative text is fixed, and the expected figure in the picture tests repeats it.
json image(const std::string& src) { return {{"type", "image"}, {"attrs", {{"src", src}, {"alt", "A picture"}}}}; }

// This helper and the two after it set one field each and leave the others at their defaults, so a
// test shows which setting its result depends on.
EpubBookMeta structure_meta(std::string structure) {
    EpubBookMeta m;
    m.structure = std::move(structure);
    return m;
}
EpubBookMeta sections_listed() {
    EpubBookMeta m;
    m.toc_depth = "chapters_sections";
    return m;
}
EpubBookMeta id_meta(std::string id) {
    EpubBookMeta m;
    m.book_id = std::move(id);
    return m;
}

// Reads the file as raw bytes. A missing fixture gives an empty string and no error here, so it
// shows up later as a picture that was left out.
std::string fixture(const std::string& name) {
    return testing::file_bytes(std::string(OLVANE_FIXTURES_DIR) + "/" + name);
}

// The length libsodium asks for includes the closing zero byte, which is cut off afterwards: 3
// bytes need a buffer of 5 and give 4 characters. sodium_init() returns 1 when the library is
// already set up, so only a negative result is a failure.
std::string base64(const std::string& bytes) {
    if (sodium_init() < 0) return {};
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The type is whatever the caller claims and is not compared with the bytes, so a test can label
// an SVG as PNG.
std::string data_url(const std::string& claimed_type, const std::string& bytes) {
    return "data:" + claimed_type + ";base64," + base64(bytes);
}

// Renders one editor block the way a book would. Pictures are collected in the caller's list when
// one is given, which lets several calls share one numbering; otherwise they go to a list that is
// dropped on return.
std::string render(const json& block, const std::string& style = "asterisks", const std::string& custom = "",
                   std::vector<epub::EpubImage>* images = nullptr) {
    std::vector<epub::EpubImage> local;
    epub::RenderContext context{images ? images : &local, style, custom};
    auto model = doc::read_editor_block(block);
    // The failure is recorded first and the function leaves right after it, because a result
    // without a value must not be dereferenced below.
    EXPECT_TRUE(model.ok());
    if (!model.ok()) return {};
    // Pictures are checked when a book is read; a block is checked the same way here.
    std::vector<doc::Block> blocks{std::move(*model)};
    // The picture check works on the list in place. When it leaves the list empty, the block
    // renders to an empty string, which is what the tests expect of a picture that cannot be used.
    doc::check_pictures(blocks);
    return blocks.empty() ? std::string() : epub::render_block_node(blocks.front(), context);
}

// ── Content rendering ───────────────────────────────────────────────────────

TEST(EpubRender, Blocks) {
    // A list item that holds a paragraph and then another list. The expected markup puts the
    // paragraph's text straight into the item, without a p element, and the inner list right after
    // it.
    const json nested_list{{"type", "bulletList"},
                           {"content", json::array({{{"type", "listItem"},
                                                     {"content", json::array({para("text"), {{"type", "bulletList"},
                                                                                             {"content", json::array({{{"type", "listItem"}, {"content", json::array({para("inner")})}}})}}})}}})}};
    // Many cases settle what happens to style values from the editor. A bare font size is taken as
    // points, so "14" gives 14pt; "12px; a" and "red;position:fixed" are dropped whole, because
    // they carry more than one value; a quote in a font name is escaped, so that it cannot end the
    // CSS string.
    struct Case {
        const char* name;
        // Blocks may be incomplete or odd on purpose. Numeric heading levels are held between 1
        // and 6, so 0 gives h1 and 9 gives h6, while a level stored as text gives h1 even when it
        // reads "2".
        json block;
        // The whole output, including the line feeds around list items. An empty string means that
        // the block leaves nothing in the page.
        std::string want;
    } cases[] = {
        {"empty paragraph keeps a space, not its styles", {{"type", "paragraph"}, {"attrs", {{"textAlign", "center"}}}}, "<p>\u00a0</p>"},
        {"paragraph styles", para("x", {{"textAlign", "center"}, {"indent", true}, {"lineHeight", "1.5"}}),
         "<p style=\"text-align: center; text-indent: 2rem; line-height: 1.5;\">x</p>"},
        {"alignment start adds nothing", para("x", {{"textAlign", "start"}}), "<p>x</p>"},
        {"a line height cannot add declarations", para("x", {{"lineHeight", "1.5; background: url(x)\" onload=\"y"}}), "<p>x</p>"},
        {"line height with a unit", para("x", {{"lineHeight", "150%"}}), "<p style=\"line-height: 150%;\">x</p>"},
        {"heading level 0 is h1", heading("T", 0), "<h1>T</h1>"},
        {"heading level 9 is h6", heading("T", 9), "<h6>T</h6>"},
        {"heading level as text is h1", heading("T", "2"), "<h1>T</h1>"},
        {"empty heading", {{"type", "heading"}, {"attrs", {{"level", 2}}}}, "<h2></h2>"},
        {"first mark outermost, text escaped",
         {{"type", "paragraph"}, {"content", json::array({text("a<b", json::array({{{"type", "bold"}}, {{"type", "italic"}}}))})}},
         "<p><strong><em>a&lt;b</em></strong></p>"},
        {"underline strike code",
         {{"type", "paragraph"},
          {"content", json::array({text("u", json::array({{{"type", "underline"}}})), text("s", json::array({{{"type", "strike"}}})),
                                   text("c", json::array({{{"type", "code"}}}))})}},
         "<p><span style=\"text-decoration: underline;\">u</span><s>s</s><code>c</code></p>"},
        {"text style size only",
         {{"type", "paragraph"}, {"content", json::array({text("x", json::array({{{"type", "textStyle"}, {"attrs", {{"fontSize", "14"}}}}}))})}},
         "<p><span style=\"font-size: 14pt;\">x</span></p>"},
        {"text style of nulls leaves the text bare",
         {{"type", "paragraph"},
          {"content", json::array({text("x", json::array({{{"type", "textStyle"}, {"attrs", {{"fontSize", nullptr}, {"fontFamily", nullptr}, {"color", nullptr}}}}}))})}},
         "<p>x</p>"},
        {"font names are CSS strings, odd colours dropped",
         {{"type", "paragraph"},
          {"content", json::array({text("x", json::array({{{"type", "textStyle"},
                                                          {"attrs", {{"fontFamily", "Evil'); x: y"}, {"fontSize", "12px; a"}, {"color", "red;position:fixed"}}}}}))})}},
         "<p><span style=\"font-family: 'Evil\\'); x: y', sans-serif;\">x</span></p>"},
        {"text style with all three",
         {{"type", "paragraph"},
          {"content", json::array({text("x", json::array({{{"type", "textStyle"}, {"attrs", {{"fontFamily", "Lora"}, {"fontSize", "9"}, {"color", "#8b0000"}}}}}))})}},
         "<p><span style=\"font-family: 'Lora', sans-serif;font-size: 9pt;color: #8b0000;\">x</span></p>"},
        {"link without href points to #",
         {{"type", "paragraph"}, {"content", json::array({text("l", json::array({{{"type", "link"}}}))})}}, "<p><a href=\"#\">l</a></p>"},
        {"web link kept, escaped",
         {{"type", "paragraph"}, {"content", json::array({text("l", json::array({{{"type", "link"}, {"attrs", {{"href", "https://x.org/?a=1&b=2"}}}}}))})}},
         "<p><a href=\"https://x.org/?a=1&amp;b=2\">l</a></p>"},
        {"script and file links lead nowhere",
         {{"type", "paragraph"},
          {"content", json::array({text("j", json::array({{{"type", "link"}, {"attrs", {{"href", "javascript:alert(1)"}}}}})),
                                   text("f", json::array({{{"type", "link"}, {"attrs", {{"href", "../../etc/passwd"}}}}}))})}},
         "<p><a href=\"#\">j</a><a href=\"#\">f</a></p>"},
        {"highlight defaults to yellow",
         {{"type", "paragraph"}, {"content", json::array({text("h", json::array({{{"type", "highlight"}}}))})}},
         "<p><span style=\"background-color: yellow;\">h</span></p>"},
        {"hard break and dropped inline nodes",
         {{"type", "paragraph"}, {"content", json::array({text("a"), {{"type", "hardBreak"}}, {{"type", "mention"}, {"attrs", {{"id", "x"}}}}, text("b")})}},
         "<p>a<br/>b</p>"},
        {"list item: paragraph text then nested list", nested_list, "<ul>\n<li>text<ul>\n<li>inner</li>\n</ul></li>\n</ul>"},
        {"ordered list from its own start", {{"type", "orderedList"}, {"attrs", {{"start", 5}}}, {"content", json::array({{{"type", "listItem"}, {"content", json::array({para("one")})}}})}},
         "<ol start=\"5\">\n<li>one</li>\n</ol>"},
        {"blockquote", {{"type", "blockquote"}, {"content", json::array({para("q")})}}, "<blockquote><p>q</p></blockquote>"},
        {"code block escaped, line feeds kept", {{"type", "codeBlock"}, {"content", json::array({text("x < y\nz")})}}, "<pre><code>x &lt; y\nz</code></pre>"},
        {"page break", {{"type", "pageBreak"}}, "<div style=\"page-break-after: always\"></div>"},
        {"unknown block becomes a paragraph of its text", {{"type", "callout"}, {"content", json::array({para("in"), para("side")})}}, "<p>inside</p>"},
        {"unknown block without text gives nothing", {{"type", "callout"}}, ""},
        {"characters XML forbids are removed", para("a\x01" "b\x1f" "c\x7f" "d"), "<p>abcd</p>"},
        {"right-to-left and emoji text", para("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\x96"), "<p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\x96</p>"},
    };
    // The cases are independent of each other: every one is rendered even after a failure, and its
    // name says which one differed.
    for (const auto& c : cases) EXPECT_EQ(render(c.block), c.want) << c.name;
}

// A passage whose kana tell that it is Japanese carries its language in a
// book of another language, so a reader sets it with Japanese forms.
TEST(EpubRender, JapanesePassagesCarryTheirLanguage) {
    // Three characters with a hiragana in the middle. That one kana is what marks the passage as
    // Japanese.
    const json japanese = {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "\u96e8\u306e\u591c"}}}}};
    // The same two Han characters without the kana. Nothing in them tells Japanese from Chinese,
    // so no language may be claimed for them.
    const json chinese = {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "\u96e8\u591c"}}}}};
    // Reuses the paragraph's content array, so the heading differs from it in its element alone.
    const json heading = {{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", japanese["content"]}};
    const json list = {{"type", "bulletList"}, {"content", {{{"type", "listItem"}, {"content", {japanese}}}}}};
    // Builds its own context because render() has no parameter for the book's language. Picture
    // checks are left out, as these blocks hold no pictures.
    auto in = [](const json& block, const std::string& language) {
        std::vector<epub::EpubImage> images;
        epub::RenderContext context{&images, "asterisks", "", language};
        auto model = doc::read_editor_block(block);
        EXPECT_TRUE(model.ok());
        return model.ok() ? epub::render_block_node(*model, context) : std::string();
    };
    EXPECT_EQ(in(japanese, "en"), "<p lang=\"ja\" xml:lang=\"ja\">\u96e8\u306e\u591c</p>");
    EXPECT_EQ(in(heading, "fr"), "<h2 lang=\"ja\" xml:lang=\"ja\">\u96e8\u306e\u591c</h2>");
    // The text of an item stands in the li element itself, so the attributes have to sit there
    // too. Only this part of the list's markup is searched for.
    EXPECT_NE(in(list, "en").find("<li lang=\"ja\" xml:lang=\"ja\">"), std::string::npos) << in(list, "en");
    // A passage in the book's own language gets no attributes, as the page already declares it.
    EXPECT_EQ(in(japanese, "ja"), "<p>\u96e8\u306e\u591c</p>");
    EXPECT_EQ(in(chinese, "en"), "<p>\u96e8\u591c</p>");
}

TEST(EpubRender, SceneBreakStyles) {
    const json rule{{"type", "horizontalRule"}};
    // The line is an hr element, while the other styles write an ornament into a div. A custom
    // style without text and a style of an unknown name both fall back to the three asterisks, and
    // custom text is escaped.
    struct Case {
        const char* style;
        const char* custom;
        std::string want;
    } cases[] = {
        {"line", "", "<hr class=\"scene-break scene-break--line\"/>"},
        // A separator assistive reading names, its ornament left unread.
        {"blank", "", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--blank\"><span aria-hidden=\"true\">\u00a0</span></div>"},
        {"fleuron", "", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--fleuron\"><span aria-hidden=\"true\">\u2767</span></div>"},
        {"custom", "~ <o> ~", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--custom\"><span aria-hidden=\"true\">~ &lt;o&gt; ~</span></div>"},
        {"custom", "", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--asterisks\"><span aria-hidden=\"true\">* * *</span></div>"},
        {"asterisks", "", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--asterisks\"><span aria-hidden=\"true\">* * *</span></div>"},
        {"anything", "x", "<div role=\"separator\" aria-label=\"Scene break\" class=\"scene-break scene-break--asterisks\"><span aria-hidden=\"true\">* * *</span></div>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(rule, c.style, c.custom), c.want) << c.style << "/" << c.custom;
}

TEST(EpubRender, ImagesTakeTheirTypeFromTheBytes) {
    // A source with the file name and type expected in the package. Sources that are not data
    // URLs, cannot be decoded, or hold no usable picture are expected to vanish without a trace.
    struct Case {
        const char* name;
        // The WebP header in the last case is built with an explicit length of 16, because a plain
        // C string would end at its first zero byte.
        std::string src;
        std::string path;  // empty: left out
        // The type follows what is stored, not what was claimed: an SVG labelled as PNG keeps the
        // SVG type, and a WebP is listed as PNG because it is converted.
        std::string media_type;
    } cases[] = {
        {"png", data_url("image/png", fixture("pdf/red.png")), "images/img_1.png", "image/png"},
        {"jpeg", data_url("image/jpeg", fixture("pdf/red.jpg")), "images/img_1.jpg", "image/jpeg"},
        {"gif", data_url("image/gif", fixture("pdf/pixel.gif")), "images/img_1.gif", "image/gif"},
        {"svg", data_url("image/svg+xml", fixture("pdf/square.svg")), "images/img_1.svg", "image/svg+xml"},
        {"svg claimed to be png", data_url("image/png", fixture("pdf/square.svg")), "images/img_1.svg", "image/svg+xml"},
        {"webp is stored as png", data_url("image/webp", fixture("pdf/pixel.webp")), "images/img_1.png", "image/png"},
        {"a file path", "/home/me/picture.png", "", ""},
        {"a relative path out of the book", "../../x.png", "", ""},
        {"broken base64", "data:image/png;base64,@@@@", "", ""},
        {"no comma", "data:image/png;base64", "", ""},
        {"bytes that are no picture", data_url("image/png", "just text"), "", ""},
        {"an svg that is not well-formed", data_url("image/svg+xml", "<svg><rect></svg>"), "", ""},
        {"a webp that does not decode", data_url("image/webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "junk"), "", ""},
    };
    for (const auto& c : cases) {
        // A fresh list for each case starts the numbering again, which is why the accepted
        // pictures are all called img_1.
        std::vector<epub::EpubImage> images;
        const auto out = render(image(c.src), "asterisks", "", &images);
        if (c.path.empty()) {
            EXPECT_EQ(out, "") << c.name;
            // Neither markup nor a list entry may remain. An entry without markup would pack a
            // file that no page shows, and markup without an entry would point to a file that does
            // not exist.
            EXPECT_TRUE(images.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(out, "<figure><img src=\"" + c.path +
                           "\" alt=\"A picture\" style=\"max-width:100%;display:block;margin:1em auto;\"/></figure>")
            << c.name;
        // Stops the test when the list is empty, since the two checks below read its first
        // element.
        ASSERT_EQ(images.size(), 1u) << c.name;
        EXPECT_EQ(images[0].path, c.path) << c.name;
        EXPECT_EQ(images[0].media_type, c.media_type) << c.name;
    }
    // WebP becomes a real PNG of the same picture.
    auto png = epub::webp_to_png(fixture("pdf/pixel.webp"));
    ASSERT_TRUE(png.has_value());
    // The eight bytes with which a PNG file begins. None of them is zero, so a plain string
    // literal compares in full.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(EpubRender, ImageNumbersRunThroughTheExport) {
    std::vector<epub::EpubImage> images;
    const auto src = data_url("image/png", fixture("pdf/red.png"));
    // Three calls share one list. The first picture takes number 1, the broken one takes none, and
    // the third takes number 2, so a rejected picture leaves no gap.
    render(image(src), "asterisks", "", &images);
    render(image("data:image/png;base64,@@"), "asterisks", "", &images);
    EXPECT_NE(render(image(src), "asterisks", "", &images).find("images/img_2.png"), std::string::npos);
    // The same source used twice gives two entries: pictures are counted by use and are not merged
    // by content.
    EXPECT_EQ(images.size(), 2u);
}

TEST(EpubRender, PagesAndLanguages) {
    // A title of nothing but spaces counts as missing, and the replacement comes from the page's
    // language, here Swiss German. An empty type leaves the body without attributes and without an
    // inner section.
    epub::XhtmlPage page(" ", "", "de-CH");
    const auto bare = page.text();
    EXPECT_NE(bare.find("<title>Unbenannt</title>"), std::string::npos) << "untitled, in the page's language";
    EXPECT_NE(bare.find("<body>\n</body>"), std::string::npos);
    EXPECT_NE(bare.find("xml:lang=\"de-CH\""), std::string::npos);
    // The second argument may hold two words: the first, the division, goes on the body and the
    // second on a section inside it. One word too few or too many therefore changes the nesting,
    // not just an attribute.
    epub::XhtmlPage typed("A & B", "bodymatter chapter", "en");
    const auto t = typed.text();
    EXPECT_NE(t.find("<title>A &amp; B</title>"), std::string::npos);
    // The division types the body; the chapter is a section with its role.
    EXPECT_NE(t.find("<body epub:type=\"bodymatter\">\n<section epub:type=\"chapter\" class=\"chapter\" role=\"doc-chapter\">"),
              std::string::npos);

    // Well-formed tags come back unchanged, letter case included.
    for (const char* good : {"en", "de-CH", "zh-Hant-TW", "sr-Latn"}) EXPECT_EQ(epub::package_language(good), good);
    // A tag that is malformed gives "en" and is never passed on, so text such as a quote and an
    // angle bracket cannot reach the markup. Empty subtags, subtags longer than eight letters and
    // a primary subtag of digits are refused as well.
    for (const char* bad : {"", "e n", "en-", "-en", "\"><x", "toolongsubtag", "12-ab"}) EXPECT_EQ(epub::package_language(bad), "en") << bad;
}

// ── Book assembly ───────────────────────────────────────────────────────────

struct Package {
    // Kept in archive order, which some tests check: the mimetype entry has to be the first.
    std::vector<testing::ZipPart> parts;
    // Points into the parts, so the result holds only as long as this package does. A missing name
    // gives null, which makes this the call to use when a part is expected to be absent.
    const std::string* part(const std::string& name) const {
        for (const auto& p : parts)
            if (p.name == name) return &p.bytes;
        return nullptr;
    }
    // For parts that must exist: a missing one is recorded as a failure and read as an empty
    // string, so the test goes on to its other checks.
    std::string text(const std::string& name) const {
        const auto* p = part(name);
        EXPECT_TRUE(p) << "no part " << name;
        return p ? *p : std::string();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : parts) out.push_back(p.name);
        return out;
    }
};

// Exports the rows and unpacks the result in one step, with an author and fonts that the
// expectations below repeat. A failed export is recorded and gives a package without parts.
Package book(const std::vector<NodeRow>& nodes, EpubBookMeta meta = {}, const std::string& title = "The Book",
             const std::string& body_font = "Body Serif", const std::string& heading_font = "Head Sans",
             const std::string& style = "asterisks") {
    auto bytes = nodes_to_epub_bytes(book_of(nodes), title, "Ann Author", meta, body_font, heading_font, style, "");
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return Package{bytes.ok() ? testing::unzip_parts(*bytes) : std::vector<testing::ZipPart>{}};
}

// Lists the pages in archive order, with the six characters of "OEBPS/" cut off. The navigation
// document is left out because it is made for every book, and the tests ask which rows became
// pages.
std::vector<std::string> content_files(const Package& p) {
    std::vector<std::string> out;
    for (const auto& n : p.names())
        if (n.ends_with(".xhtml") && n != "OEBPS/nav.xhtml") out.push_back(n.substr(6));
    return out;
}

// Gives what stands between the body tags. The end of the opening tag is searched for separately
// because the tag may carry attributes. The page must have a body: without one the positions mean
// nothing.
std::string body_of(const std::string& xhtml) {
    const auto start = xhtml.find("<body");
    const auto open_end = xhtml.find('>', start);
    const auto end = xhtml.rfind("</body>");
    return xhtml.substr(open_end + 1, end - open_end - 1);
}

TEST(EpubBook, FrontMatterKinds) {
    struct Case {
        const char* kind;
        // No value means that nothing was ever stored. That is a case apart from the text "null",
        // which gives a page with its title alone, and from broken JSON, which is shown as the
        // plain text it is.
        std::optional<std::string> content;
        // The division and, after a space, the kind of page. The kind differs from the stored name
        // in places: a prologue is typed as a preface. Reviews have no kind, so their page gets no
        // inner section.
        std::string epub_type;
        std::string body;
        // The type of the page's entry in the guide of the package document, where kinds without a
        // type of their own are listed as "text".
        std::string guide;
    } cases[] = {
        {"half_title", {}, "frontmatter halftitlepage", "\n<div class=\"halftitle\"><h1>The Book</h1></div>", "text"},
        {"title_page", {}, "frontmatter titlepage", "\n<div class=\"titlepage\"><h1>The Book</h1><p>Ann Author</p></div>", "title-page"},
        {"copyright", {}, "frontmatter copyright-page",
         "\n<div class=\"copyright\" style=\"margin-top: 70%;\"><p>Copyright \u00a9 Ann Author</p><p>All rights reserved.</p></div>", "copyright"},
        {"copyright", doc_of(json::array({para("Mine.")})), "frontmatter copyright-page",
         "\n<div class=\"copyright\" style=\"margin-top: 70%;\"><p>Mine.</p>\n</div>", "copyright"},
        // Stored as HTML, as the panel stores it: its own text.
        {"copyright", "<p>Stored <b>HTML</b></p>", "frontmatter copyright-page",
         "\n<div class=\"copyright\" style=\"margin-top: 70%;\"><p>Stored <strong>HTML</strong></p>\n</div>", "copyright"},
        {"dedication", {}, "frontmatter dedication",
         "\n<div class=\"dedication\" style=\"text-align:center; margin-top: 30%;\"><p style=\"font-style: italic;\">For &lt;you&gt;</p></div>", "dedication"},
        {"epigraph", {}, "frontmatter epigraph", "\n<div class=\"epigraph\" style=\"margin-top: 40%; text-align: right;\"></div>", "epigraph"},
        {"foreword", "<p>Hello</p>", "frontmatter foreword", "\n<h1>For &lt;you&gt;</h1><p>Hello</p>\n", "foreword"},
        {"preface", "plain <text> & more", "frontmatter preface", "\n<h1>For &lt;you&gt;</h1><p>plain &lt;text&gt; &amp; more</p>\n", "preface"},
        {"acknowledgements", "null", "frontmatter acknowledgments", "\n<h1>For &lt;you&gt;</h1>", "acknowledgements"},
        {"prologue", doc_of(json::array({heading("Kept", 1)})), "frontmatter preface", "\n<h1>For &lt;you&gt;</h1><h1>Kept</h1>\n", "text"},
        {"introduction", {}, "frontmatter introduction", "\n<h1>For &lt;you&gt;</h1>", "text"},
        {"reviews", "{not json", "frontmatter", "\n<h1>For &lt;you&gt;</h1><p>{not json</p>\n", "text"},
    };
    for (const auto& c : cases) {
        // The title holds angle brackets, so every place it appears in has to escape it. The row
        // is the first of the book, which gives the file its number 1.
        const auto p = book({node("section", "For <you>", "front_matter", c.kind, c.content), node("chapter", "One", "body")});
        // Underscores in the kind become hyphens in the file name, so half_title gives
        // "front-half-title-1.xhtml".
        std::string file = std::string("front-") + c.kind + "-1.xhtml";
        for (auto& ch : file)
            if (ch == '_') ch = '-';
        ASSERT_TRUE(p.part("OEBPS/" + file)) << c.kind;
        const auto xhtml = p.text("OEBPS/" + file);
        // The body carries the division; what the page is, a section inside with its role.
        const auto space = c.epub_type.find(' ');
        // Splits "frontmatter titlepage" into the division and "titlepage". With no space, the
        // kind is empty, and the substr on the next line then takes the whole text, as npos means
        // up to the end.
        const std::string kind = space == std::string::npos ? "" : c.epub_type.substr(space + 1);
        EXPECT_NE(xhtml.find("<body epub:type=\"" + c.epub_type.substr(0, space) + "\">"), std::string::npos) << c.kind;
        std::string want = c.body;
        if (!kind.empty()) {
            // Not every kind has a matching role, and an empty answer leaves the attribute out, so
            // the expected section is built to match. The kind also serves as its class.
            const std::string role(epub::aria_role(kind));
            want = "\n<section epub:type=\"" + kind + "\" class=\"" + kind + "\"" +
                   (role.empty() ? "" : " role=\"" + role + "\"") + ">" + c.body + "</section>\n";
        }
        EXPECT_EQ(body_of(xhtml), want) << c.kind;
        // The title is compared as the XML writer puts it into an attribute: the opening bracket
        // is escaped and the closing one is left as it is, which XML allows.
        EXPECT_NE(p.text("OEBPS/content.opf").find("type=\"" + c.guide + "\" title=\"For &lt;you>\" href=\"" + file + "\""),
                  std::string::npos)
            << c.kind;
    }
}

// "Start reading" leads to the first body page, past reviews, prologue and
// introduction; the contents is titled as the book's contents page is.
TEST(EpubBook, BodymatterLandmarkAndContentsTitle) {
    // The contents row carries a French title and stands between two other front-matter pages, so
    // that a landmark pointing at the second or third page of the book would be wrong.
    const auto p = book({node("section", "Reviews", "front_matter", "reviews", "<p>Praise.</p>"),
                         node("section", "Table des mati\u00e8res", "front_matter", "toc"),
                         node("section", "Prologue", "front_matter", "prologue", "<p>Once.</p>"),
                         node("chapter", "Un", "body", {}, "<p>Texte.</p>")});
    pugi::xml_document nav;
    ASSERT_TRUE(nav.load_string(p.text("OEBPS/nav.xhtml").c_str()));
    const auto body = nav.select_nodes("//nav[@id='landmarks']//a[@epub:type='bodymatter']");
    // There has to be exactly one such landmark; the entry is read below without a further check.
    ASSERT_EQ(body.size(), 1u) << p.text("OEBPS/nav.xhtml");
    const std::string href = body.first().node().attribute("href").value();
    // The target is checked by its text and not by its file name, so the test does not depend on
    // how files are numbered.
    EXPECT_NE(body_of(p.text("OEBPS/" + href)).find("Texte."), std::string::npos) << href;
    EXPECT_STREQ(nav.select_node("//title").node().text().as_string(), "Table des mati\u00e8res");
    EXPECT_STREQ(nav.select_node("//nav[@epub:type='toc']/h1").node().text().as_string(), "Table des mati\u00e8res");
    // The NCX takes its title from the contents page too, so that old and new reading systems show
    // the same one.
    EXPECT_NE(p.text("OEBPS/toc.ncx").find("<docTitle>\n    <text>Table des mati\u00e8res</text>"), std::string::npos);
    // Without a contents page of its own the book keeps the usual title.
    const auto plain = book({node("chapter", "One", "body", {}, "<p>Text.</p>")});
    EXPECT_NE(plain.text("OEBPS/nav.xhtml").find("<title>Table Of Contents</title>"), std::string::npos);
}

TEST(EpubBook, FileNamesCountEveryNode) {
    // Numbers follow a row's place in the book, whether or not it becomes a page. Contents uses up
    // 1, the part uses up 4 without a page because this structure has no parts, and the last row,
    // whose division is unknown, gives no file.
    const auto p = book(
        {node("section", "Contents", "front_matter", "toc"), node("section", "Untyped", "front_matter"),
         node("section", "Evil", "front_matter", "../../Evil Kind/x"), node("part", "Part One", "body"),
         node("chapter", "Ch", "body"), node("chapter", "Notes", "back_matter"), node("chapter", "Elsewhere", "attic")},
        structure_meta("chapter_section"));
    // In the stored kind only lower-case letters survive here: "../../Evil Kind/x" gives
    // "vilindx". Slashes and dots cannot reach a path inside the archive this way, and a row
    // without a kind goes by "section".
    EXPECT_EQ(content_files(p), (std::vector<std::string>{"front-section-2.xhtml", "front-vilindx-3.xhtml",
                                                          "chapter-5.xhtml", "back-6.xhtml"}));
    // The default structure does have parts, so both parts become pages. A title of spaces does
    // not remove the part; it only leaves its page without a heading.
    const auto with_parts = book({node("part", "Part One", "body"), node("part", "   ", "body"), node("chapter", "Ch", "body")});
    EXPECT_EQ(content_files(with_parts), (std::vector<std::string>{"chapter-1.xhtml", "chapter-2.xhtml", "chapter-3.xhtml"}));
    const std::string part_section = "\n<section epub:type=\"part\" class=\"part\" role=\"doc-part\">";
    EXPECT_EQ(body_of(with_parts.text("OEBPS/chapter-1.xhtml")),
              part_section + "\n<div class=\"part-page\"><h1>Part One</h1></div></section>\n");
    // The frame of the part page stays in place when there is no title to put in it.
    EXPECT_EQ(body_of(with_parts.text("OEBPS/chapter-2.xhtml")), part_section + "\n<div class=\"part-page\"></div></section>\n");
    EXPECT_NE(with_parts.text("OEBPS/chapter-1.xhtml").find("epub:type=\"bodymatter\""), std::string::npos);
    // A chapter in a part ranks below it.
    EXPECT_NE(with_parts.text("OEBPS/chapter-3.xhtml").find("<h2>Ch</h2>"), std::string::npos);
}

TEST(EpubBook, Chapters) {
    const std::string illustration = doc_of(json::array({para("pic")}));
    // Six rows that end up in four pages. The third joins the chapter before it; the fourth, an
    // illustration, stands alone; the fifth opens a new page after its break, and the sixth joins
    // that page. The files are therefore numbered 1, 2, 4 and 5.
    const auto p = book({
        node("chapter", "Opening", "body", {}, doc_of(json::array({heading("Opening", 1), para("Text.")}))),
        node("chapter", "Second", "body", {}, doc_of(json::array({heading("Sub", 2), para("More.")}))),
        node("section", "   ", "body", {}, "<p>Untitled <i>html</i></p>"),
        node("section", "", "body", "illustration", illustration),
        node("section", "Break", "body", "page_break", doc_of(json::array({para("after")}))),
        node("section", "Broken", "body", {}, "<p>unclosed <b>bold<script>alert(1)</script><div onclick=\"x\">"),
    }, sections_listed());
    // Chapters are sections of their kind; the sections after a chapter are sections inside it.
    auto chapter = [](const std::string& inner) {
        // The wrapper expected around a chapter, kept in one place so that the expectations below
        // show only what is inside.
        return "\n<section epub:type=\"chapter\" class=\"chapter\" role=\"doc-chapter\">" + inner + "</section>\n";
    };
    // The text begins with a level-1 heading equal to the chapter's title, so the title is written
    // once and not twice.
    EXPECT_EQ(body_of(p.text("OEBPS/chapter-1.xhtml")), chapter("\n<h1>Opening</h1>\n<p>Text.</p>\n"));
    // Here the first heading is of level 2 and has another text, so the title is added above it.
    // The section's title is only spaces: it gets an id but no heading, and its i element comes
    // out as em.
    EXPECT_EQ(body_of(p.text("OEBPS/chapter-2.xhtml")),
              chapter("\n<h1>Second</h1>\n<h2>Sub</h2>\n<p>More.</p>\n<section id=\"s-3\">\n<p>Untitled <em>html</em></p>\n</section>\n"));
    EXPECT_FALSE(p.part("OEBPS/chapter-3.xhtml"));
    // The illustration is a page of its own; the page break opens a document the section after it joins.
    const auto illustrated = p.text("OEBPS/chapter-4.xhtml");
    EXPECT_EQ(body_of(illustrated), "\n<div style=\"text-align: center;\"><p>pic</p>\n</div>");
    EXPECT_NE(illustrated.find("<title>The Book</title>"), std::string::npos) << "an untitled page goes by the book's title";
    const auto broken = p.text("OEBPS/chapter-5.xhtml");
    // Only the beginning is compared, because the rest depends on how the unclosed tags are
    // repaired. The sections carry ids made from their row numbers, 5 and 6, although the file is
    // named after the first of them.
    EXPECT_TRUE(body_of(broken).starts_with("\n<section id=\"s-5\">\n<p>after</p>\n</section>\n<section id=\"s-6\">\n<h2>Broken</h2>\n"))
        << body_of(broken);
    EXPECT_FALSE(p.part("OEBPS/chapter-6.xhtml"));
    // The script element and the click handler must not come through, and the parse below proves
    // that the unclosed tags were closed.
    EXPECT_EQ(broken.find("script"), std::string::npos);
    EXPECT_EQ(broken.find("onclick"), std::string::npos);
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_string(broken.c_str()));
    const auto nav = p.text("OEBPS/nav.xhtml");
    // The untitled section has no entry of its own.
    EXPECT_EQ(nav.find("untitled"), std::string::npos);
    // Sections are listed in this book, so the entry is missing for want of a title and not
    // because of the depth. The section itself still stands in the chapter's page.
    EXPECT_EQ(nav.find("chapter-2.xhtml#s-3"), std::string::npos);
    // An illustration without a title is listed under its kind, while the page break two rows on
    // has a title and goes by that.
    EXPECT_NE(nav.find(">illustration</a>"), std::string::npos);
    EXPECT_NE(nav.find(">Break</a>"), std::string::npos);
}

// What a reader moves through: the spine's documents, each with the
// sections (by id) and headings it holds in reading order, and the contents
// entries with their depth and target.
struct Shape {
    std::vector<std::string> documents;  // "chapter-1.xhtml: h1 One, #s-2, h2 A"
    std::vector<std::string> nav;        // "2 chapter-1.xhtml#s-2 A"
};

// Walks the elements in document order and adds each section with an id and each heading to one
// string. The text is built by appending, so the comma is written only when something stands
// before it, at every depth of the recursion.
void collect_headings(pugi::xml_node node, std::string& out) {
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name = child.name();
        // A section's id is noted before its children are visited, so "#s-2" comes before "h2 A",
        // the heading inside it.
        if (name == "section" && child.attribute("id")) out += std::string(out.empty() ? "" : ", ") + "#" + child.attribute("id").value();
        // The digit test keeps out hr, the other two-letter name that begins with an h.
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            out += (out.empty() ? "" : ", ") + name + " " + child.text().as_string();
            // A heading's text has been taken already, so its inline children need no visit.
            continue;
        }
        collect_headings(child, out);
    }
}

// Adds an entry before the entries nested in it, with its depth in front, so "2
// chapter-1.xhtml#s-2 A" follows "1 chapter-1.xhtml One". The order and the nesting can then be
// compared as one flat list.
void collect_nav(pugi::xml_node list, int depth, std::vector<std::string>& out) {
    for (auto li : list.children("li")) {
        out.push_back(std::to_string(depth) + " " + li.child("a").attribute("href").value() + " " +
                      li.child("a").text().as_string());
        if (auto inner = li.child("ol")) collect_nav(inner, depth + 1, out);
    }
}

// Follows the spine as a reading system does, not the order of the archive, so a page that was
// packed but not put into the reading order is missing from the result.
Shape shape_of(const Package& p) {
    Shape shape;
    pugi::xml_document opf;
    EXPECT_TRUE(opf.load_string(p.text("OEBPS/content.opf").c_str()));
    for (auto ref : opf.select_nodes("/package/spine/itemref")) {
        const std::string idref = ref.node().attribute("idref").value();
        // The navigation document may stand in the spine too, but it holds no text of the book and
        // its entries are collected separately below.
        if (idref == "nav") continue;
        // The spine names ids, not files: the manifest item with that id gives the file name.
        const std::string href =
            opf.select_node(("/package/manifest/item[@id='" + idref + "']").c_str()).node().attribute("href").value();
        pugi::xml_document xhtml;
        EXPECT_TRUE(xhtml.load_string(p.text("OEBPS/" + href).c_str())) << href;
        std::string headings;
        collect_headings(xhtml.select_node("/html/body").node(), headings);
        // The space after the colon is written only when headings follow, so a page without any,
        // such as an illustration, reads "chapter-5.xhtml:".
        shape.documents.push_back(href + ":" + (headings.empty() ? "" : " ") + headings);
    }
    pugi::xml_document nav;
    EXPECT_TRUE(nav.load_string(p.text("OEBPS/nav.xhtml").c_str()));
    collect_nav(nav.select_node("//nav[@id='toc']/ol").node(), 1, shape.nav);
    return shape;
}

// The contents as reading systems check it: every target exists, the NCX
// leads to the same places in the same order with valid play order and ids,
// and "start reading" opens the first body document.
void expect_navigation_holds(const Package& p, const Shape& shape, const std::string& name) {
    pugi::xml_document nav, ncx;
    // Assertions leave only this function and not the test that called it, and they need a
    // function that returns void.
    ASSERT_TRUE(nav.load_string(p.text("OEBPS/nav.xhtml").c_str()));
    ASSERT_TRUE(ncx.load_string(p.text("OEBPS/toc.ncx").c_str()));
    std::vector<std::string> nav_targets, ncx_targets;
    for (auto a : nav.select_nodes("//nav[@id='toc']//a")) nav_targets.push_back(a.node().attribute("href").value());
    std::set<std::string> ids;
    int order = 0;
    // Nested points are visited in document order, a parent before its children, which is the
    // order that play order has to follow. The count goes up by one at each point, so a gap or a
    // repeat fails.
    for (auto point : ncx.select_nodes("//navPoint")) {
        ncx_targets.push_back(point.node().child("content").attribute("src").value());
        EXPECT_TRUE(ids.insert(point.node().attribute("id").value()).second) << name;
        EXPECT_EQ(point.node().attribute("playOrder").as_int(), ++order) << name;
    }
    // Compares both the places and their order. An entry that only one of the two lists holds
    // shifts everything after it and fails as well.
    EXPECT_EQ(ncx_targets, nav_targets) << name;
    for (const auto& target : nav_targets) {
        const auto hash = target.find('#');
        // Entries without a hash lead to whole pages; only targets inside a page are looked up
        // here.
        if (hash == std::string::npos) continue;
        pugi::xml_document xhtml;
        ASSERT_TRUE(xhtml.load_string(p.text("OEBPS/" + target.substr(0, hash)).c_str())) << name;
        // A count of exactly one catches two mistakes: a target that is not there, and an id used
        // twice, where a reader could land in the wrong section.
        EXPECT_EQ(xhtml.select_nodes(("//*[@id='" + target.substr(hash + 1) + "']").c_str()).size(), 1u)
            << name << ": " << target;
    }
    // The expected target is the first page in reading order whose name begins with "chapter-",
    // which passes over covers and front matter. The file name is the part of the shape's line
    // before the colon.
    const auto start = nav.select_node("//nav[@id='landmarks']//a[@epub:type='bodymatter']").node();
    std::string first_body;
    for (const auto& d : shape.documents)
        if (d.starts_with("chapter-")) {
            first_body = d.substr(0, d.find(':'));
            break;
        }
    EXPECT_EQ(std::string(start.attribute("href").value()), first_body) << name;
}

// A node with its place in the tree, as the store gives it.
NodeRow in_tree(NodeRow n, std::string id, std::optional<std::string> parent) {
    // Works on a copy of the row, so the result of node() can be wrapped where it is made. A
    // parent without a value puts the row at the top of the tree.
    n.id = std::move(id);
    n.parent_id = std::move(parent);
    return n;
}

TEST(EpubBook, ChaptersHoldTheirSections) {
    // Inside this test the name stands for a whole stored document of one paragraph and hides the
    // helper that makes a single text node.
    const auto text = [](const std::string& t) { return doc_of(json::array({para(t)})); };
    // Parts need both settings: the structure gives them pages, and the depth brings the sections
    // into the contents.
    EpubBookMeta parts_listed = sections_listed();
    parts_listed.structure = "part_chapter_section";
    // Each case gives the rows and what should come of them. Ids and file names count rows, so in
    // the first case A, the second row, becomes "#s-2" in the page of chapter 1, and Notes, the
    // fourth, becomes "back-4.xhtml".
    struct Case {
        const char* name;
        // Most rows have no ids here, and their order alone decides what belongs to what. In the
        // case with ids, the tree decides: the last chapter has no parent, so it ranks as h1 and
        // its section as h2, although it comes after a part.
        std::vector<NodeRow> nodes;
        EpubBookMeta meta;
        // Heading ranks show the nesting. A chapter takes h1 in a book without parts and h2 within
        // a part, and its sections rank one below it.
        std::vector<std::string> documents;
        // Depth, target and title. The depth follows the book's nesting, not the files: sections
        // after a page break have a page of their own but are still listed under their chapter. A
        // page break without a title is listed as "page break".
        std::vector<std::string> nav;
    } cases[] = {
        {"a chapter with two sections, chapters listed",
         {node("chapter", "One", "body", {}, text("a")), node("section", "A", "body", {}, text("b")),
          node("section", "B", "body", {}, text("c")), node("section", "Notes", "back_matter", {}, text("d"))},
         {},
         {"chapter-1.xhtml: h1 One, #s-2, h2 A, #s-3, h2 B", "back-4.xhtml: h1 Notes"},
         {"1 chapter-1.xhtml One", "1 back-4.xhtml Notes"}},
        {"a chapter with two sections, sections listed",
         {node("chapter", "One", "body", {}, text("a")), node("section", "A", "body", {}, text("b")),
          node("section", "B", "body", {}, text("c")), node("section", "Notes", "back_matter", {}, text("d"))},
         sections_listed(),
         {"chapter-1.xhtml: h1 One, #s-2, h2 A, #s-3, h2 B", "back-4.xhtml: h1 Notes"},
         {"1 chapter-1.xhtml One", "2 chapter-1.xhtml#s-2 A", "2 chapter-1.xhtml#s-3 B", "1 back-4.xhtml Notes"}},
        {"part, chapters and their sections",
         {node("part", "P", "body", {}, text("intro")), node("chapter", "C1", "body"), node("section", "S1", "body", {}, text("x")),
          node("chapter", "C2", "body"), node("section", "S2", "body"), node("section", "S3", "body")},
         parts_listed,
         {"chapter-1.xhtml: h1 P", "chapter-2.xhtml: h2 C1, #s-3, h3 S1", "chapter-4.xhtml: h2 C2, #s-5, h3 S2, #s-6, h3 S3"},
         {"1 chapter-1.xhtml P", "2 chapter-2.xhtml C1", "3 chapter-2.xhtml#s-3 S1", "2 chapter-4.xhtml C2",
          "3 chapter-4.xhtml#s-5 S2", "3 chapter-4.xhtml#s-6 S3"}},
        {"part and chapters, chapters listed",
         {node("part", "P", "body"), node("chapter", "C1", "body"), node("section", "S1", "body")},
         structure_meta("part_chapter_section"),
         {"chapter-1.xhtml: h1 P", "chapter-2.xhtml: h2 C1, #s-3, h3 S1"},
         {"1 chapter-1.xhtml P", "2 chapter-2.xhtml C1"}},
        {"a chapter at the top of the tree after a part is not in the part",
         {in_tree(node("part", "P", "body"), "p", {}), in_tree(node("chapter", "C1", "body"), "c1", "p"),
          in_tree(node("section", "S1", "body"), "s1", "c1"), in_tree(node("chapter", "About", "body"), "c2", {}),
          in_tree(node("section", "S2", "body"), "s2", "c2")},
         parts_listed,
         {"chapter-1.xhtml: h1 P", "chapter-2.xhtml: h2 C1, #s-3, h3 S1", "chapter-4.xhtml: h1 About, #s-5, h2 S2"},
         {"1 chapter-1.xhtml P", "2 chapter-2.xhtml C1", "3 chapter-2.xhtml#s-3 S1", "1 chapter-4.xhtml About",
          "2 chapter-4.xhtml#s-5 S2"}},
        {"a section before any chapter is set like one and takes the sections after it",
         {node("section", "Alone", "body", {}, text("a")), node("section", "After", "body"), node("chapter", "C", "body"),
          node("section", "S", "body")},
         sections_listed(),
         {"chapter-1.xhtml: h1 Alone, #s-2, h2 After", "chapter-3.xhtml: h1 C, #s-4, h2 S"},
         {"1 chapter-1.xhtml Alone", "2 chapter-1.xhtml#s-2 After", "1 chapter-3.xhtml C", "2 chapter-3.xhtml#s-4 S"}},
        {"a page break opens a document the next sections join; an illustration has its own",
         {node("chapter", "C", "body"), node("section", "A", "body"), node("section", "", "body", "page_break", text("after")),
          node("section", "B", "body"), node("section", "", "body", "illustration", text("pic")), node("section", "D", "body"),
          node("chapter", "E", "body")},
         sections_listed(),
         {"chapter-1.xhtml: h1 C, #s-2, h2 A", "chapter-3.xhtml: #s-3, #s-4, h2 B", "chapter-5.xhtml:",
          "chapter-6.xhtml: #s-6, h2 D", "chapter-7.xhtml: h1 E"},
         {"1 chapter-1.xhtml C", "2 chapter-1.xhtml#s-2 A", "2 chapter-3.xhtml#s-3 page break", "2 chapter-3.xhtml#s-4 B",
          "2 chapter-5.xhtml illustration", "2 chapter-6.xhtml#s-6 D", "1 chapter-7.xhtml E"}},
        {"a text that opens with its title as a level-1 heading does not repeat it",
         {node("chapter", "C", "body", {}, doc_of(json::array({heading("C", 1), para("x")}))),
          node("section", "S", "body", {}, doc_of(json::array({heading("S", 1), para("y"), heading("Inner", 2)})))},
         {},
         {"chapter-1.xhtml: h1 C, #s-2, h2 S, h2 Inner"},
         {"1 chapter-1.xhtml C"}},
        {"front matter before the chapters stays apart",
         {node("section", "Foreword", "front_matter", "foreword", text("f")), node("section", "Contents", "front_matter", "toc"),
          node("chapter", "C", "body"), node("section", "S", "body")},
         sections_listed(),
         {"front-foreword-1.xhtml: h1 Foreword", "chapter-3.xhtml: h1 C, #s-4, h2 S"},
         {"1 front-foreword-1.xhtml Foreword", "1 chapter-3.xhtml C", "2 chapter-3.xhtml#s-4 S"}},
    };
    for (const auto& c : cases) {
        const auto p = book(c.nodes, c.meta);
        // The shape is also handed to the navigation check below, so the package is taken apart
        // only once for both.
        const auto shape = shape_of(p);
        EXPECT_EQ(shape.documents, c.documents) << c.name;
        EXPECT_EQ(shape.nav, c.nav) << c.name;
        expect_navigation_holds(p, shape, c.name);
    }
}

TEST(EpubBook, StylesheetFonts) {
    // When both fonts are the same, a single rule covers text and headings. It has to stand at the
    // end of the stylesheet: between rules of equal weight the later one wins, so the book's font
    // replaces the one set above.
    const auto same = book({node("chapter", "C", "body")}, {}, "T", "Lora", "Lora").text("OEBPS/stylesheet.css");
    EXPECT_TRUE(same.ends_with("\nbody, p, h1, h2, h3, h4, h5, h6, blockquote, li, td, th, figcaption { font-family: 'Lora', Georgia, serif; }"));
    // Two fonts give two rules, and the headings must then be missing from the first list.
    const auto two = book({node("chapter", "C", "body")}, {}, "T", "Lora", "Inter").text("OEBPS/stylesheet.css");
    EXPECT_TRUE(two.ends_with("\nbody, p, blockquote, li, td, th, figcaption { font-family: 'Lora', Georgia, serif; }\n"
                              "h1, h2, h3, h4, h5, h6 { font-family: 'Inter', Georgia, serif; }"));
    // The font name tries to close its string and add rules. Its quotes are escaped, so the whole
    // text remains one odd font name and nothing in it works as CSS.
    const auto evil = book({node("chapter", "C", "body")}, {}, "T", "X'; } body { display: none; } p { a: '", "")
                          .text("OEBPS/stylesheet.css");
    EXPECT_NE(evil.find("font-family: 'X\\'; } body { display: none; } p { a: \\'', Georgia"), std::string::npos);
    EXPECT_TRUE(epub_stylesheet().starts_with("\n"));
}

TEST(EpubBook, PackageDocument) {
    // Values are chosen so that copying them unchanged would show: the id is in capitals and must
    // come out in lower case, the ISBN has hyphens, and two fields hold angle brackets that have
    // to survive escaping and parsing.
    EpubBookMeta meta;
    meta.language = "fr";
    meta.book_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    meta.isbn = "978-3-16-148410-0";
    meta.description = "A <blurb>";
    meta.subject = "Gothic mystery";
    meta.publisher = "Lantern <Press>";
    const auto p = book({node("chapter", "C", "body")}, meta);
    const auto names = p.names();
    ASSERT_GE(names.size(), 4u);
    // EPUB wants the mimetype entry first in the archive and without compression, so that a
    // program can recognise the file from its first bytes. The other entries are all expected to
    // be compressed.
    EXPECT_EQ(names[0], "mimetype");
    EXPECT_TRUE(p.parts[0].stored);
    EXPECT_EQ(p.parts[0].bytes, "application/epub+zip");
    for (std::size_t i = 1; i < p.parts.size(); ++i) EXPECT_FALSE(p.parts[i].stored) << p.parts[i].name;
    EXPECT_EQ(names[1], "META-INF/container.xml");
    EXPECT_EQ(names[2], "META-INF/com.apple.ibooks.display-options.xml");
    EXPECT_EQ(names[3], "OEBPS/stylesheet.css");
    // Read from the end, because the number of pages and pictures in between varies from book to
    // book. The size check above keeps these subtractions in range.
    EXPECT_EQ(names[names.size() - 3], "OEBPS/content.opf");
    EXPECT_EQ(names[names.size() - 2], "OEBPS/toc.ncx");
    EXPECT_EQ(names[names.size() - 1], "OEBPS/nav.xhtml");

    pugi::xml_document opf;
    ASSERT_TRUE(opf.load_string(p.text("OEBPS/content.opf").c_str()));
    // Gives the text of the first match, or an empty string when there is none. Elements are
    // looked up by local name, so the expectations do not depend on their prefix.
    auto value = [&](const char* path) { return std::string(opf.select_node(path).node().text().get()); };
    EXPECT_EQ(value("//*[local-name()='identifier']"), "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(value("//*[local-name()='language']"), "fr");
    EXPECT_EQ(value("//*[local-name()='creator']"), "Ann Author");
    EXPECT_EQ(value("//*[local-name()='description']"), "A <blurb>");
    EXPECT_EQ(value("//*[local-name()='subject']"), "Gothic mystery");
    EXPECT_EQ(value("//*[local-name()='publisher']"), "Lantern <Press>");
    // No statement in the book settings: one in the book's language.
    EXPECT_EQ(value("//*[local-name()='rights']"), "Copyright \u00a9 Ann Author. Tous droits r\u00e9serv\u00e9s.");
    EXPECT_EQ(std::string(opf.child("package").attribute("xml:lang").value()), "fr");
    // The generator names the program; the ISBN is the book's identifier of its own.
    EXPECT_EQ(std::string(opf.select_node("//*[@name='generator']").node().attribute("content").value()), "Olvane Ink");
    EXPECT_EQ(value("//*[@id='isbn']"), "urn:isbn:9783161484100");
    const std::string modified = value("//*[@property='dcterms:modified']");
    // A time such as 2026-01-31T12:00:00Z has 20 characters, with the T at index 10. The value
    // itself changes from run to run, so only its form can be checked.
    EXPECT_EQ(modified.size(), 20u);
    EXPECT_EQ(modified[10], 'T');
    EXPECT_EQ(modified.back(), 'Z');
    // Ids are unique, and the creator's refinement names the creator alone.
    std::set<std::string> ids;
    // insert() reports whether the id was new, so a repeated one fails at once.
    for (const auto& n : opf.select_nodes("//*[@id]")) EXPECT_TRUE(ids.insert(n.node().attribute("id").value()).second);
    EXPECT_EQ(std::string(opf.select_node("//*[@refines='#epub-creator-0']").node().text().get()), "aut");
    EXPECT_EQ(std::string(opf.select_node("//*[local-name()='spine']").node().attribute("page-progression-direction").value()), "ltr");
    EXPECT_NE(p.text("OEBPS/toc.ncx").find("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), std::string::npos);
    EXPECT_NE(p.text("OEBPS/chapter-1.xhtml").find("xml:lang=\"fr\""), std::string::npos);

    // The book settings' statement, as the writer typed it.
    for (const char* rights : {"\u00a9 2026 Ann Author. Tous droits r\u00e9serv\u00e9s.", "CC BY 4.0"}) {
        EpubBookMeta own = meta;
        own.rights = rights;
        pugi::xml_document package;
        ASSERT_TRUE(package.load_string(book({node("chapter", "C", "body")}, own).text("OEBPS/content.opf").c_str()));
        EXPECT_EQ(std::string(package.select_node("//*[local-name()='rights']").node().text().get()), rights);
    }

    // A book id that is no UUID gives a fresh one; an empty title and author their defaults.
    auto bytes = nodes_to_epub_bytes(book_of({node("chapter", "C", "body")}), "", "", id_meta("book-1"), "", "", "", "");
    // The package below is made from the value, so the test stops here when there is none.
    ASSERT_TRUE(bytes.ok());
    const Package q{testing::unzip_parts(*bytes)};
    pugi::xml_document opf2;
    ASSERT_TRUE(opf2.load_string(q.text("OEBPS/content.opf").c_str()));
    const std::string id = opf2.select_node("//*[local-name()='identifier']").node().text().get();
    EXPECT_TRUE(id.starts_with("urn:uuid:")) << id;
    // The prefix "urn:uuid:" has 9 characters, and what follows must parse as a UUID. The id is
    // new for each export, so it cannot be compared with a fixed one.
    EXPECT_TRUE(epub::parse_uuid(id.substr(9)).has_value()) << id;
    // An empty title is not written as an empty element: the package gets a default title, and a
    // default author in the same way.
    EXPECT_EQ(std::string(opf2.select_node("//*[local-name()='title']").node().text().get()), "Olvane Ink Export");
    EXPECT_EQ(std::string(opf2.select_node("//*[local-name()='creator']").node().text().get()), "Unknown Author");
    EXPECT_EQ(std::string(opf2.select_node("//*[@name='generator']").node().attribute("content").value()), "Olvane Ink");
}

// Gives an empty directory of its own to each test: the name tells tests within one process apart,
// the process id tells parallel runs apart. The caller removes it when done.
fs::path scratch_dir(const std::string& name) {
    const auto dir = fs::temp_directory_path() / ("olvane-epub-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(EpubBook, CoversTakeTheirTypeFromTheBytes) {
    const auto dir = scratch_dir("covers");
    std::ofstream(dir / "front.png", std::ios::binary) << fixture("pdf/square.svg");  // an SVG under a ".png" name
    // The ending is in capitals and spelled with an E, yet the packed file is expected as ".jpg",
    // so the name in the package does not come from the name on disk.
    std::ofstream(dir / "back.JPEG", std::ios::binary) << fixture("pdf/red.jpg");
    std::ofstream(dir / "junk.jpg", std::ios::binary) << "not a picture";
    EpubBookMeta meta;
    meta.front_cover = dir / "front.png";
    meta.back_cover = dir / "back.JPEG";
    const auto p = book({node("chapter", "C", "body")}, meta);
    // The front cover comes before the first page and the back cover after the last, whatever the
    // order in which they were set.
    EXPECT_EQ(content_files(p), (std::vector<std::string>{"cover.xhtml", "chapter-1.xhtml", "backcover.xhtml"}));
    EXPECT_TRUE(p.part("OEBPS/cover.svg"));
    EXPECT_TRUE(p.part("OEBPS/backcover.jpg"));
    const auto opf = p.text("OEBPS/content.opf");
    // Only the front cover is expected to carry the cover-image property, the one by which reading
    // systems find the picture for their shelves.
    EXPECT_NE(opf.find("href=\"cover.svg\" media-type=\"image/svg+xml\" properties=\"cover-image\""), std::string::npos) << opf;
    EXPECT_NE(opf.find("href=\"backcover.jpg\" media-type=\"image/jpeg\""), std::string::npos);
    const auto cover = p.text("OEBPS/cover.xhtml");
    // The picture carries the cover's type and role: a body takes no role.
    EXPECT_NE(cover.find("<body>"), std::string::npos);
    EXPECT_NE(cover.find("<img src=\"cover.svg\" alt=\"Cover\" epub:type=\"cover\" role=\"doc-cover\"/>"), std::string::npos);
    EXPECT_EQ(cover.find("stylesheet.css"), std::string::npos);
    EXPECT_NE(p.text("OEBPS/nav.xhtml").find("<a href=\"cover.xhtml\">Cover</a>"), std::string::npos);

    // One file does not exist and the other holds no picture. In both cases the book is still
    // made, just without a cover page.
    for (const char* missing : {"nope.png", "junk.jpg"}) {
        EpubBookMeta none;
        none.front_cover = dir / missing;
        const auto q = book({node("chapter", "C", "body")}, none);
        EXPECT_EQ(content_files(q), (std::vector<std::string>{"chapter-1.xhtml"})) << missing;
    }
    fs::remove_all(dir);
}

TEST(EpubBook, NothingToExportIsAnError) {
    // Four ways to end up without a page: no rows, a contents page alone, a part in a structure
    // that has no parts, and a row in an unknown division.
    for (const auto& nodes : std::vector<std::vector<NodeRow>>{
             {}, {node("section", "Contents", "front_matter", "toc")}, {node("part", "P", "body")}, {node("x", "y", "attic")}}) {
        // The structure without parts is what makes the third case empty; with parts, that row
        // would become a page.
        auto r = nodes_to_epub_bytes(book_of(nodes), "T", "A", structure_meta("chapter_section"), "", "", "", "");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Nothing to export: the book has no pages");
    }
    const auto dir = scratch_dir("empty");
    auto status = nodes_to_epub(book_of({}), "T", "A", dir / "out.epub", {}, "", "", "", "");
    EXPECT_FALSE(status.ok());
    // A failed export must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "out.epub"));
    fs::remove_all(dir);
}

TEST(EpubBook, WriteGoesThroughATemporaryFile) {
    const auto dir = scratch_dir("write");
    const auto out = dir / "book.epub";
    // An older file of the same name is there already, and a successful export has to replace it.
    std::ofstream(out) << "old";
    ASSERT_TRUE(nodes_to_epub(book_of({node("chapter", "C", "body")}), "T", "A", out, {}, "", "", "", "").ok());
    // The fixed part of a ZIP entry's header takes 30 bytes and the name follows, so bytes 30 to
    // 37 spell the first entry's name. This proves that the old text is gone and that mimetype
    // comes first.
    EXPECT_EQ(testing::file_bytes(out).substr(30, 8), "mimetype");
    // One entry in the directory means that the temporary file is gone and only the book is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // The output path is the directory itself, which cannot be replaced by a file, so the export
    // fails at writing and not earlier.
    auto failed = nodes_to_epub(book_of({node("chapter", "C", "body")}), "T", "A", dir, {}, "", "", "", "");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Cannot create EPUB file: ")) << failed.error();
    fs::remove_all(dir);
}

// ── One section on its own ──────────────────────────────────────────────────

// The package of one section on its own, framed as a single document under `book_title`.
Result<std::string> single_epub(const json& document, const std::string& book_title, const std::string& section_title,
                                const std::string& scene_break_style) {
    // The frame is what makes this a document on its own; without it the same rows would be
    // exported as a book. The book's title travels in the frame, the section's as the title of the
    // export.
    EpubBookMeta meta;
    meta.frame = {FrameKind::SingleDocument, book_title};
    return nodes_to_epub_bytes(testing::section_book(section_title, document), section_title, "A", meta, "", "",
                               scene_break_style, "");
}

std::vector<std::pair<std::string, std::string>> single_chapters(const json& document, const std::string& book_title,
                                                                 const std::string& section_title) {
    auto bytes = single_epub(document, book_title, section_title, "asterisks");
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    std::vector<std::pair<std::string, std::string>> out;
    if (!bytes.ok()) return out;
    for (const auto& part : testing::unzip_parts(*bytes)) {
        // Files cut from a single document are named with an underscore, "chapter_1.xhtml", where
        // those of a book have a hyphen, so this prefix matches no page of a book.
        if (!part.name.starts_with("OEBPS/chapter_")) continue;
        pugi::xml_document xml;
        EXPECT_TRUE(xml.load_string(part.bytes.c_str()));
        // Pairs the file name with the page's own title. The title is read from the page and not
        // from the contents, since a chapter may have no entry there.
        out.emplace_back(part.name.substr(6), xml.select_node("//*[local-name()='title']").node().text().get());
    }
    return out;
}

TEST(EpubSingle, CutIntoChaptersAtLevelOneHeadings) {
    using Chapters = std::vector<std::pair<std::string, std::string>>;
    // What stands before the first level-1 heading becomes a chapter of its own under the
    // section's title. A heading of level 2 does not cut, so two chapters result and not three.
    EXPECT_EQ(single_chapters(json::parse(doc_of(json::array({para("before"), heading("One", 1), para("x"), heading("Sub", 2)}))), "Book", "Scene"),
              (Chapters{{"chapter_1.xhtml", "Scene"}, {"chapter_2.xhtml", "One"}}));
    // With neither title given, a lone chapter is called "Content". When more chapters follow, as
    // in the next check, the opening text is called "Prologue".
    EXPECT_EQ(single_chapters(json::parse(doc_of(json::array({para("only")}))), "", ""), (Chapters{{"chapter_1.xhtml", "Content"}}));
    EXPECT_EQ(single_chapters(json::parse(doc_of(json::array({para("a"), heading("B", 1)}))), "", ""),
              (Chapters{{"chapter_1.xhtml", "Prologue"}, {"chapter_2.xhtml", "B"}}));
    // The book's title steps in when the section has none.
    EXPECT_EQ(single_chapters(json::parse(doc_of(json::array({para("a")}))), "Book", ""), (Chapters{{"chapter_1.xhtml", "Book"}}));
    // A heading without text: a chapter without contents entry, titled "Untitled".
    auto bytes = single_epub(
        json::parse(doc_of(json::array({para("a"), {{"type", "heading"}, {"attrs", {{"level", 1}}}}, para("x")}))), "B",
        "S", "");
    ASSERT_TRUE(bytes.ok());
    const Package p{testing::unzip_parts(*bytes)};
    EXPECT_NE(p.text("OEBPS/chapter_2.xhtml").find("<title>Untitled</title>"), std::string::npos);
    // The chapter with the empty heading is packed and can be read in order, but neither the
    // navigation nor the NCX lists it.
    EXPECT_NE(p.text("OEBPS/nav.xhtml").find("href=\"chapter_1.xhtml\""), std::string::npos);
    EXPECT_EQ(p.text("OEBPS/nav.xhtml").find("href=\"chapter_2.xhtml\""), std::string::npos);
    EXPECT_NE(p.text("OEBPS/toc.ncx").find("chapter_1.xhtml"), std::string::npos);
    EXPECT_EQ(p.text("OEBPS/toc.ncx").find("chapter_2.xhtml"), std::string::npos);
    pugi::xml_document opf;
    ASSERT_TRUE(opf.load_string(p.text("OEBPS/content.opf").c_str()));
    EXPECT_EQ(std::string(opf.select_node("//*[local-name()='language']").node().text().get()), "en");
    // Settings that are empty leave their elements out altogether and do not write empty ones.
    EXPECT_EQ(opf.select_nodes("//*[local-name()='description' or local-name()='subject']").size(), 0u);
}

TEST(EpubSingle, Errors) {
    // A document with no blocks is refused before anything is packed, with a message of its own
    // that differs from the one for a book without pages.
    auto empty = single_epub(json::parse(doc_of(json::array())), "B", "S", "");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "The document is empty \u2013 no content to export as EPUB.");
    const auto dir = scratch_dir("single");
    EpubBookMeta single;
    single.frame = {FrameKind::SingleDocument, "B"};
    // The path is a directory, as in the test of a whole book, but the message starts differently:
    // a single document reports its failures in its own words.
    auto failed = nodes_to_epub(testing::section_book("S", json::parse(doc_of(json::array({para("x")})))), "S", "A", dir,
                                single, "", "", "", "");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Failed to create EPUB output file: ")) << failed.error();
    fs::remove_all(dir);
}

// ── Package fix-up ──────────────────────────────────────────────────────────

TEST(EpubFixUp, LanguageIdsNoLongerShareTheCreatorsId) {
    // Language and creator share one id, and a refinement points to it. Only the language's id may
    // change, as the refinement belongs to the creator.
    const std::string opf =
        "<package><metadata><dc:language id=\"epub-creator-0\">en</dc:language>"
        "<dc:creator id=\"epub-creator-0\">A</dc:creator><meta refines=\"#epub-creator-0\">aut</meta></metadata></package>";
    // The chapter's text looks like the faulty attribute. It has to stay as it is, which shows
    // that the repair touches the package document alone.
    const std::string chapter = "<p>dc:language id=\"epub-creator-0\"</p>";
    // The entries mix stored and compressed ones, and one holds bytes that are not valid UTF-8, so
    // that the rewriting has to keep more than text.
    auto input = build_zip({{"mimetype", "application/epub+zip", true},
                            {"OEBPS/chapter.xhtml", chapter, false},
                            {"OEBPS/content.opf", opf, false},
                            {"OEBPS/raw.bin", std::string("\xff\xfe", 2), true}});
    ASSERT_TRUE(input.ok());
    // Taken before the rewriting, so that the entries' times can be shown to come from it. One
    // second of slack is allowed in the comparison below.
    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    auto fixed = epub::fix_opf_duplicate_ids(*input);
    ASSERT_TRUE(fixed.ok()) << fixed.error();
    const auto parts = testing::unzip_parts(*fixed);
    // Entries are read by index from here on, so their number has to be right first. The indexes
    // also check that the order was kept.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "mimetype");
    EXPECT_TRUE(parts[0].stored);
    EXPECT_EQ(parts[0].bytes, "application/epub+zip");
    EXPECT_EQ(parts[1].bytes, chapter);
    EXPECT_FALSE(parts[1].stored);
    EXPECT_EQ(parts[2].bytes,
              "<package><metadata><dc:language id=\"epub-lang-0\">en</dc:language>"
              "<dc:creator id=\"epub-creator-0\">A</dc:creator><meta refines=\"#epub-creator-0\">aut</meta></metadata></package>");
    EXPECT_TRUE(parts[3].stored);
    for (const auto& part : parts) EXPECT_GE(part.mtime, before - 1) << part.name;

    // Bytes that are no archive give an error with a prefix naming the step, so a caller can tell
    // it from a failure of the export itself.
    auto not_zip = epub::fix_opf_duplicate_ids("no archive here");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_TRUE(not_zip.error().starts_with("EPUB post-process: failed to read generated zip: ")) << not_zip.error();
}

// ── Golden chapter file ─────────────────────────────────────────────────────

TEST(EpubGolden, ChapterDocument) {
    // One of each common block, so that a change in how any of them is written shows as a
    // difference in a single file. The first heading repeats the chapter's title and must not
    // appear twice.
    const json content = json::array({
        heading("The Storm", 1),
        para("It began with a line of \"dark\" cloud & a smell of rain.", {{"textAlign", "justify"}, {"indent", true}}),
        {{"type", "paragraph"},
         {"content", json::array({text("Bold ", json::array({{{"type", "bold"}}})), text("and linked",
                                  json::array({{{"type", "italic"}}, {{"type", "link"}, {"attrs", {{"href", "https://example.org/"}}}}})),
                                  {{"type", "hardBreak"}}, text("next line")})}},
        {{"type", "horizontalRule"}},
        heading("After", 2),
        {{"type", "orderedList"}, {"content", json::array({{{"type", "listItem"}, {"content", json::array({para("first")})}},
                                                          {{"type", "listItem"}, {"content", json::array({para("second")})}}})}},
        {{"type", "blockquote"}, {"content", json::array({para("Quoted.")})}},
        {{"type", "paragraph"}},
        image(data_url("image/gif", fixture("pdf/pixel.gif"))),
    });
    // The fleuron style is chosen so that the file also holds an ornament and not just the default
    // asterisks.
    const auto p = book({node("chapter", "The Storm", "body", {}, doc_of(content))}, {}, "The Book", "Body Serif",
                        "Head Sans", "fleuron");
    // The page is compared as a whole with the stored file, so an intended change in the markup
    // means renewing that file.
    testing::expect_golden(p.text("OEBPS/chapter-1.xhtml"), "epub/chapter.xhtml");
    EXPECT_TRUE(p.part("OEBPS/images/img_1.gif"));
}

// ── Reading systems' view: epubcheck and xmllint ────────────────────────────

std::string every_image_doc() {
    // Each accepted type once, an SVG under a false type, and last two sources that cannot be
    // used. These two must leave nothing behind that the checkers could complain about.
    return doc_of(json::array({
        para("Pictures of every kind."),
        image(data_url("image/png", fixture("pdf/red.png"))),
        image(data_url("image/jpeg", fixture("pdf/red.jpg"))),
        image(data_url("image/gif", fixture("pdf/pixel.gif"))),
        image(data_url("image/svg+xml", fixture("pdf/square.svg"))),
        image(data_url("image/png", fixture("pdf/square.svg"))),
        image(data_url("image/webp", fixture("pdf/pixel.webp"))),
        image("data:image/png;base64,broken!"),
        image("../outside.png"),
    }));
}

// A book made to be difficult for the checkers: each kind of front matter, each picture type, very
// long and empty titles, and text with characters that XML does not allow.
std::vector<NodeRow> rich_book_nodes() {
    std::vector<NodeRow> nodes;
    // Reviews get broken HTML with a named entity, which XML does not know, and with tags left
    // open. The other kinds get a plain stored document.
    for (const char* kind : {"half_title", "title_page", "copyright", "reviews", "dedication", "epigraph", "toc",
                             "foreword", "preface", "acknowledgements", "prologue", "introduction"})
        nodes.push_back(node("section", std::string("Page ") + kind, "front_matter", kind,
                             std::string(kind) == "reviews" ? std::optional<std::string>("<p>\"Great\" &mdash; <b>Paper</b><p>unclosed")
                                                            : std::optional<std::string>(doc_of(json::array({para(std::string("About ") + kind)})))));
    nodes.push_back(node("part", "Part \xF0\x9F\x93\x96 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "body"));
    nodes.push_back(node("chapter", "Pictures", "body", {}, every_image_doc()));
    // The styles appear in the titles only. All five scene breaks are drawn in the one style the
    // export is given, which is why the test below packs the styles separately.
    const char* styles[] = {"asterisks", "blank", "fleuron", "line", "custom"};
    for (const char* style : styles)
        nodes.push_back(node("section", std::string("Break ") + style, "body", {},
                             doc_of(json::array({para("before"), {{"type", "horizontalRule"}}, para("after")}))));
    // The title of 10,000 characters has to pass through page, contents and NCX. The picture
    // points out of the book and must not end up as a link to a missing file.
    nodes.push_back(node("chapter", std::string(10000, 'T'), "body", {}, "<p>html &amp; <b>bold</b></p><img src=\"../x.png\">"));
    nodes.push_back(node("section", "", "body", "illustration", doc_of(json::array({image(data_url("image/png", fixture("pdf/red.png")))}))));
    // A page break without title or text, the least a row can hold, still has to give a valid page
    // or none.
    nodes.push_back(node("section", "", "body", "page_break", ""));
    // Control characters stand in both title and text. A single one left in any file would make
    // that file unreadable as XML.
    nodes.push_back(node("section", "Control\x01 chars", "body", {}, "plain\x02 text < & >"));
    nodes.push_back(node("section", "Notes", "back_matter", {}, doc_of(json::array({para("The end.")}))));
    return nodes;
}

TEST(EpubCheck, PackagesPassEpubcheckAndXmllint) {
    // A missing checker fails the test and does not skip it, so that a pass always means the
    // packages were checked.
    if (!fs::exists(testing::kEpubcheckJar)) GTEST_FAIL() << "epubcheck is not installed (scripts/packages.d/epub.txt)";
    const auto dir = scratch_dir("epubcheck");
    // The covers bring two more ways for pictures to enter the package; the one in WebP is a type
    // that is converted when it stands in the text.
    std::ofstream(dir / "front.jpg", std::ios::binary) << fixture("pdf/red.jpg");
    std::ofstream(dir / "back.webp", std::ios::binary) << fixture("pdf/pixel.webp");
    EpubBookMeta meta;
    meta.language = "en-GB";
    meta.book_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    meta.isbn = "978-3-16-148410-0";
    meta.description = "A book with everything.";
    meta.subject = "novel";
    meta.front_cover = dir / "front.jpg";
    meta.back_cover = dir / "back.webp";

    // The two lists run in parallel: the package at an index belongs to the path at the same
    // index, so both must grow together.
    std::vector<fs::path> epubs;
    std::vector<std::string> bytes;
    // The whole book: covers, every front-matter kind, parts, every picture type.
    auto rich = nodes_to_epub_bytes(book_of(rich_book_nodes()), "Everything \u00e9 \xF0\x9F\x93\x96", "Ann Author", meta, "Lora",
                                    "Inter", "custom", "~ \u2766 ~");
    ASSERT_TRUE(rich.ok()) << rich.error();
    bytes.push_back(*rich);
    epubs.push_back(dir / "book.epub");
    // One section on its own.
    auto single = single_epub(json::parse(every_image_doc()), "Book", "Section", "line");
    ASSERT_TRUE(single.ok()) << single.error();
    bytes.push_back(*single);
    epubs.push_back(dir / "single.epub");
    // Every scene-break style (a book has one), a page each, in one package.
    epub::PackageContents breaks;
    // This package is put together by hand, without node rows, because a book has one scene-break
    // style and all of them are wanted here.
    breaks.title = "Breaks";
    breaks.author = "A";
    breaks.identifier = "0f8fad5b-d9cb-469f-a165-70867728950e";
    breaks.stylesheet = epub_stylesheet();
    // The style's name serves as file name and title alike, so the names have to differ within the
    // list.
    for (const char* style : {"asterisks", "blank", "fleuron", "line", "custom"}) {
        epub::XhtmlPage page(style, "bodymatter chapter", "en");
        // Text before and after places the break where it stands in a book, between two
        // paragraphs.
        epub::append_text(page.body().append_child("p"), "before");
        // The custom text is handed over for all the styles but matters to "custom" alone. Its
        // angle brackets test the escaping.
        epub::render_scene_break(page.body(), style, "\u2766 <*> \u2766");
        epub::append_text(page.body().append_child("p"), "after");
        epub::PackageItem item;
        item.document = epub::ContentDocument{std::string(style) + ".xhtml", style, page.text(), epub::Reference::Text};
        breaks.items.push_back(std::move(item));
    }
    auto packed = epub::fix_opf_duplicate_ids(*epub::build_package(breaks));
    ASSERT_TRUE(packed.ok()) << packed.error();
    bytes.push_back(*packed);
    epubs.push_back(dir / "breaks.epub");
    // Each stream is closed within its own turn of the loop, so the files are complete before
    // epubcheck opens them from another process.
    for (std::size_t i = 0; i < epubs.size(); ++i) std::ofstream(epubs[i], std::ios::binary) << bytes[i];

    // xmllint gets the bytes and a directory of its own for each package, since the packages share
    // file names. An empty answer means that it had nothing to report.
    for (std::size_t i = 0; i < epubs.size(); ++i)
        EXPECT_EQ(testing::xmllint_parts(bytes[i], dir / ("xml-" + std::to_string(i))), "") << epubs[i];
    // The second argument allows as many checks at once as there are packages, so all three run
    // side by side. Results come back in the order of the paths.
    const auto findings = testing::epubcheck(epubs, epubs.size());
    for (std::size_t i = 0; i < epubs.size(); ++i) {
        std::string all;
        for (const auto& f : findings[i]) all += f + "\n";
        EXPECT_TRUE(findings[i].empty()) << epubs[i] << ":\n" << all;
    }
    // The packages stay on disk after a failure, so that they can be checked again by hand.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace olvane::convert
