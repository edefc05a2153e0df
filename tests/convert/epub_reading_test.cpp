// A novel's EPUB read as a reading system, a store and an accessibility
// checker read it: heading ranks and navigation by depth, store metadata,
// the stylesheet, front matter written as the writer stored it, Ace by DAISY.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "convert/epub_check.h"
#include "convert/epub_writer.h"
#include "convert/export_nodes.h"
#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::doc_of;
using testing::node;
using doc::NodeRow;

// The third pair of braces makes content an array that holds one text node. With one pair fewer,
// nlohmann/json would read the two key-value pairs as a single object.
json para(const std::string& t) { return {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", t}}}}}; }

// Three parts' worth of a novel in small: HTML front matter as the panel
// stores it, parts, chapters with sections, quotations, a list, scene breaks.
std::vector<NodeRow> novel() {
    // The order of the rows is the order of the book, and later tests count on it: four pages
    // stand before Contents, so the contents document comes at index 4 of the spine. Title Page
    // and Contents bring no text of their own.
    std::vector<NodeRow> nodes = {
        node("section", "Title Page", "front_matter", "title_page"),
        node("section", "Copyright", "front_matter", "copyright",
             "<p>Copyright \u00a9 2026 Mira Ostrow</p><p>ISBN 978-3-16-148410-0</p><p>Published by Lantern Press</p>"),
        node("section", "Dedication", "front_matter", "dedication", "<p>For Ada, who kept the orchard.</p>"),
        node("section", "Epigraph", "front_matter", "epigraph", "<blockquote><p>All glass remembers.</p></blockquote>"),
        node("section", "Contents", "front_matter", "toc"),
    };
    // Two parts with two chapters each, and one scene after each chapter, numbered "1.1" to "2.2".
    // The tests find pages and contents entries by these titles, so a change here has to be
    // carried into their expectations.
    for (int p = 1; p <= 2; ++p) {
        nodes.push_back(node("part", "Part " + std::to_string(p), "body"));
        for (int c = 1; c <= 2; ++c) {
            const std::string ch = std::to_string(p) + "." + std::to_string(c);
            // Chapter text is stored as HTML while the scenes below are editor JSON, so a single
            // export goes through both stored forms.
            nodes.push_back(node("chapter", "Chapter " + ch, "body", {},
                                 "<p>She opened the gate.</p><blockquote><p>Mind the frost.</p></blockquote>"
                                 "<ol><li>apples</li><li>pears</li></ol>"));
            nodes.push_back(node("section", "Scene " + ch, "body", {},
                                 doc_of(json::array({para("Morning came."), {{"type", "horizontalRule"}},
                                                     para("Evening fell.")}))));
        }
    }
    // A back-matter row after the last scene: the navigation test expects it at the top level,
    // beside the parts and not inside Part 2.
    nodes.push_back(node("section", "Afterword", "back_matter", {}, "<p>Thanks.</p>"));
    return nodes;
}

// Settings shared by the tests; the depth of the contents is the one thing they vary. The id is
// fixed so that the package identifier can be compared exactly, and the ISBN keeps its hyphens
// because the metadata test expects them to be gone from the output.
EpubBookMeta novel_meta(const std::string& toc_depth = "chapters") {
    EpubBookMeta m;
    m.language = "en-GB";
    m.book_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    m.structure = "part_chapter_section";
    m.toc_depth = toc_depth;
    m.isbn = "978-3-16-148410-0";
    m.publisher = "Lantern Press";
    return m;
}

// Keyed by entry name, so the archive's order is lost and a repeated name would keep its last
// text. Tests fetch parts with at(), which throws on a missing name and so fails the test at that
// point.
std::map<std::string, std::string> parts_of(const std::string& bytes) {
    std::map<std::string, std::string> out;
    for (auto& [name, text] : testing::unzip(bytes)) out[name] = text;
    return out;
}

// A failed export is recorded as a test failure and gives an empty string, so a caller must not
// take the result as proof of an archive. The error text is read only when the expectation fails.
std::string novel_epub(const std::string& toc_depth = "chapters") {
    auto bytes = nodes_to_epub_bytes(testing::book_of(novel()), "The Glass Orchard", "Mira Ostrow", novel_meta(toc_depth), "Lora", "",
                                     "asterisks", "");
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return bytes.ok() ? *bytes : std::string();
}

// The content document whose title is `title`.
pugi::xml_document page_titled(const std::map<std::string, std::string>& parts, const std::string& title) {
    // The map is sorted by name, so when two pages share a title the one whose file name sorts
    // first is returned.
    for (const auto& [name, text] : parts) {
        if (name.rfind("OEBPS/", 0) != 0 || name.find(".xhtml") == std::string::npos) continue;
        pugi::xml_document d;
        d.load_string(text.c_str());
        if (d.select_node("/html/head/title").node().text().as_string() == title) return d;
    }
    // Without a match the failure is recorded here and an empty document goes back. pugixml lets
    // null nodes be queried, so the caller's checks then fail on empty strings and do not crash.
    ADD_FAILURE() << "no page titled " << title;
    return {};
}

TEST(EpubReading, HeadingsTypesAndRolesFollowTheDepth) {
    const auto parts = parts_of(novel_epub());
    // One page to look up by title, with what it should carry. An empty heading skips the rank
    // check, as for the dedication and the epigraph, where only type and role are compared.
    struct Case {
        const char* title;
        const char* heading;    // the rank of the page's title
        const char* type;       // epub:type of the section inside the body, "" none
        const char* role;
    };
    // Under the part_chapter_section structure a part's title takes h1 and its chapters h2; the
    // scene further down takes h3.
    for (const Case c : {Case{"Part 1", "h1", "part", "doc-part"}, Case{"Chapter 1.1", "h2", "chapter", "doc-chapter"},
                         Case{"Dedication", "", "dedication", "doc-dedication"},
                         Case{"Epigraph", "", "epigraph", "doc-epigraph"}}) {
        auto d = page_titled(parts, c.title);
        auto body = d.select_node("/html/body").node();
        // as_string() gives an empty string for a missing attribute, so this one comparison covers
        // both no role and an empty one.
        EXPECT_EQ(std::string(body.attribute("role").as_string()), "") << c.title << ": a body takes no role";
        auto section = body.child("section");
        EXPECT_EQ(std::string(section.attribute("epub:type").as_string()), c.type) << c.title;
        EXPECT_EQ(std::string(section.attribute("role").as_string()), c.role) << c.title;
        if (*c.heading) {
            EXPECT_EQ(std::string(d.select_node(("//" + std::string(c.heading)).c_str()).node().text().as_string()),
                      c.title);
        }
    }
    // A section is a section of its chapter's page, its title a rank below the chapter's.
    auto chapter = page_titled(parts, "Chapter 1.1");
    // The path asks for the scene as a direct child of the chapter's section. A scene written
    // beside the chapter, or nested deeper, would not match. pugixml compares epub:type as a plain
    // name, without resolving the namespace.
    auto scene = chapter.select_node("/html/body/section[@epub:type='chapter']/section[h3='Scene 1.1']").node();
    // An assertion and not an expectation, because the two checks after it would pass on a null
    // node without proving anything.
    ASSERT_TRUE(scene) << "no section Scene 1.1 in its chapter's page";
    EXPECT_FALSE(scene.attribute("epub:type"));
    EXPECT_FALSE(scene.child("h2"));
    // The scene break is a separator assistive reading names, its ornament hidden.
    auto sep = page_titled(parts, "Chapter 2.2").select_node("//section[h3='Scene 2.2']//div[@role='separator']").node();
    ASSERT_TRUE(sep);
    EXPECT_STREQ(sep.attribute("aria-label").as_string(), "Scene break");
    EXPECT_STREQ(sep.child("span").attribute("aria-hidden").as_string(), "true");
    // Parts and chapters open a page; sections flow on.
    const std::string& css = parts.at("OEBPS/stylesheet.css");
    // Both spellings of the page break are wanted, in exactly this text, so reformatting the
    // stylesheet means changing this string as well.
    EXPECT_NE(css.find("section.part, section.chapter { page-break-before: always; break-before: page; }"),
              std::string::npos);
    EXPECT_EQ(css.find("h1 {\n  font-size: 1.8em; font-weight: bold; margin-top: 3em; margin-bottom: 1em; text-align: "
                       "center;\n  page-break-before"),
              std::string::npos);
}

TEST(EpubReading, NavigationNestsByTheContentsDepth) {
    // The same book is exported twice, and only the listing of scenes may differ: the chapters
    // stay inside their parts at both depths.
    for (const std::string depth : {"chapters", "chapters_sections"}) {
        const auto parts = parts_of(novel_epub(depth));
        pugi::xml_document nav;
        nav.load_string(parts.at("OEBPS/nav.xhtml").c_str());
        auto toc = nav.select_node("//nav[@id='toc']").node();
        EXPECT_STREQ(toc.attribute("role").as_string(), "doc-toc");
        // Parts at the top; their chapters inside; sections only when the depth says so.
        auto top = toc.child("ol");
        // Contents is missing from the expected titles although it is a row of the book: it
        // becomes the navigation document, which does not list itself.
        std::vector<std::string> titles;
        for (auto li : top.children("li")) titles.push_back(li.child("a").text().as_string());
        EXPECT_EQ(titles, (std::vector<std::string>{"Title Page", "Copyright", "Dedication", "Epigraph", "Part 1",
                                                    "Part 2", "Afterword"}))
            << depth;
        auto part1 = top.find_child_by_attribute("li", "class", nullptr);
        for (auto li : top.children("li"))
            if (std::string(li.child("a").text().as_string()) == "Part 1") part1 = li;
        std::vector<std::string> chapters;
        // children() looks one level down only, so the scenes nested under a chapter cannot slip
        // into this list.
        for (auto li : part1.child("ol").children("li")) chapters.push_back(li.child("a").text().as_string());
        EXPECT_EQ(chapters, (std::vector<std::string>{"Chapter 1.1", "Chapter 1.2"})) << depth;
        // The list inside the first chapter's entry. When there is none the handle is null and
        // tests as false, which is the expected result at depth "chapters".
        auto scenes = part1.child("ol").child("li").child("ol");
        if (depth == "chapters") {
            EXPECT_FALSE(scenes) << "sections listed at depth " << depth;
        } else {
            ASSERT_TRUE(scenes);
            auto scene = scenes.child("li").child("a");
            EXPECT_STREQ(scene.text().as_string(), "Scene 1.1");
            // The entry leads into the chapter's page, to the section's own element.
            const std::string chapter_href = part1.child("ol").child("li").child("a").attribute("href").as_string();
            const std::string href = scene.attribute("href").as_string();
            // rfind with position 0 tests for a prefix. Chapter 1.1 is the seventh row and its
            // scene the eighth, so the entry reads "chapter-7.xhtml#s-8"; the page name has 15
            // characters, and the id used below starts at 16, just past the hash.
            ASSERT_EQ(href.rfind(chapter_href + "#", 0), 0u) << href;
            pugi::xml_document page;
            page.load_string(parts.at("OEBPS/" + chapter_href).c_str());
            auto target = page.select_node(("//section[@id='" + href.substr(chapter_href.size() + 1) + "']").c_str()).node();
            EXPECT_STREQ(target.child("h3").text().as_string(), "Scene 1.1") << href;
        }
        // The NCX nests the same way.
        pugi::xml_document ncx;
        ncx.load_string(parts.at("OEBPS/toc.ncx").c_str());
        // Part and chapter make two levels; listing the scenes adds the third.
        EXPECT_STREQ(ncx.select_node("//meta[@name='dtb:depth']").node().attribute("content").as_string(),
                     depth == "chapters" ? "2" : "3");
        EXPECT_TRUE(ncx.select_node("/ncx/navMap/navPoint/navPoint[navLabel/text='Chapter 2.1']"));
        // Landmarks: the contents and the title page.
        EXPECT_TRUE(nav.select_node("//nav[@id='landmarks']//a[@epub:type='toc'][@href='nav.xhtml']"));
        EXPECT_TRUE(nav.select_node("//nav[@id='landmarks']//a[@epub:type='titlepage']"));
    }
}

TEST(EpubReading, StoreAndAccessibilityMetadata) {
    const auto parts = parts_of(novel_epub());
    pugi::xml_document opf;
    opf.load_string(parts.at("OEBPS/content.opf").c_str());
    auto package = opf.child("package");
    EXPECT_STREQ(package.attribute("xml:lang").as_string(), "en-GB");
    auto meta = package.child("metadata");
    std::vector<std::string> ids;
    // The order of the identifiers counts: the UUID comes first and the ISBN second, without
    // hyphens, so 978-3-16-148410-0 becomes 9783161484100.
    for (auto id : meta.children("dc:identifier")) ids.push_back(id.text().as_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "urn:isbn:9783161484100"}));
    EXPECT_STREQ(meta.find_child_by_attribute("meta", "refines", "#isbn").text().as_string(), "15");
    EXPECT_STREQ(package.attribute("unique-identifier").as_string(), "epub-id-1");
    EXPECT_STREQ(meta.child("dc:publisher").text().as_string(), "Lantern Press");
    EXPECT_STREQ(meta.child("dc:rights").text().as_string(), "Copyright \u00a9 Mira Ostrow. All rights reserved.");
    // A multimap, because one property may stand in several meta elements: accessibilityFeature is
    // expected four times.
    std::multimap<std::string, std::string> a11y;
    for (auto m : meta.children("meta"))
        if (std::string(m.attribute("property").as_string()).rfind("schema:", 0) == 0)
            a11y.emplace(m.attribute("property").as_string(), m.text().as_string());
    EXPECT_EQ(a11y.count("schema:accessMode"), 1u);  // no pictures: text only
    EXPECT_EQ(a11y.find("schema:accessModeSufficient")->second, "textual");
    EXPECT_EQ(a11y.count("schema:accessibilityFeature"), 4u);
    EXPECT_EQ(a11y.find("schema:accessibilityHazard")->second, "none");
    EXPECT_FALSE(a11y.find("schema:accessibilitySummary")->second.empty());
    // The contents page stands where the book has it in the reading order.
    std::vector<std::string> spine;
    for (auto ref : package.child("spine").children("itemref")) spine.push_back(ref.attribute("idref").as_string());
    // Guards the index below, which would read past the end of a shorter spine.
    ASSERT_GT(spine.size(), 5u);
    EXPECT_EQ(spine[4], "nav");
}

TEST(EpubReading, FrontMatterStoredAsHtmlKeepsItsText) {
    const auto parts = parts_of(novel_epub());
    // Joins the paragraphs of a page with a bar after each, so a paragraph that was split, merged
    // or lost changes the string, as does stored markup shown as text.
    auto text_of = [&](const char* title) {
        auto d = page_titled(parts, title);
        std::string all;
        for (auto p : d.select_nodes("//p")) all += std::string(p.node().text().as_string()) + "|";
        return all;
    };
    EXPECT_EQ(text_of("Copyright"), "Copyright \u00a9 2026 Mira Ostrow|ISBN 978-3-16-148410-0|Published by Lantern Press|");
    EXPECT_EQ(text_of("Dedication"), "For Ada, who kept the orchard.|");
    EXPECT_EQ(text_of("Epigraph"), "All glass remembers.|");
}

TEST(EpubReading, StylesheetLeavesMarginsToTheReader) {
    const std::string& css = epub_stylesheet();
    EXPECT_NE(css.find("body { font-size: 1em; line-height: 1.6; margin: 0; padding: 0;"), std::string::npos);
    EXPECT_NE(css.find("hyphens: auto;"), std::string::npos);
    const auto quote = css.find("blockquote {");
    ASSERT_NE(quote, std::string::npos);
    // Cuts out the one rule, from its selector to the first closing brace, so that a border or
    // colour elsewhere in the stylesheet does not count. The assertion before it keeps substr from
    // being called with npos, which would throw.
    const std::string rule = css.substr(quote, css.find('}', quote) - quote);
    EXPECT_EQ(rule.find("border"), std::string::npos) << rule;
    EXPECT_EQ(rule.find("color"), std::string::npos) << rule;
    EXPECT_NE(rule.find("margin: 1em 1.5em"), std::string::npos) << rule;
}

// How a reading system sets the pages, as Debian's chromium computes their
// styles: the copyright page in small type, flush left; the dedication
// centred and the epigraph set to the right, both italic; a quotation in the
// text italic, as every other output sets them.
TEST(EpubReading, FrontMatterAndQuotationsAreSetAsInPrint) {
    // The process id keeps parallel runs apart. Process ids come round again, so a directory left
    // by an earlier run is cleared first.
    const fs::path dir = fs::temp_directory_path() / ("olvane-epub-styles-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto parts = parts_of(novel_epub());
    std::map<std::string, std::string> files;  // page title -> file
    for (const auto& [name, text] : parts) {
        if (name.rfind("OEBPS/", 0) != 0) continue;
        // Dropping the six characters of "OEBPS/" and keeping the rest of the path leaves the
        // relative links between pages, stylesheet and pictures working on disk.
        const fs::path path = dir / name.substr(6);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        if (name.ends_with(".xhtml")) {
            pugi::xml_document d;
            d.load_string(text.c_str());
            files.emplace(d.select_node("/html/head/title").node().text().as_string(), path.string());
        }
    }
    struct Case {
        const char* page;
        const char* selector;
        const char* style;  // text-align|font-style|smaller than the body's type
    } cases[] = {
        {"Copyright", "p", "left|normal|smaller"},
        {"Dedication", "p", "center|italic|same"},
        {"Epigraph", "p", "right|italic|same"},
        {"Chapter 1.1", "blockquote p", "justify|italic|same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(files.count(c.page));
        // The page with a script that writes the computed style of its first such element into the root.
        std::ifstream in(files[c.page], std::ios::binary);
        std::string page((std::istreambuf_iterator<char>(in)), {});
        // The page is XHTML, so the script sits in a CDATA section: its less-than sign would
        // otherwise be read as markup. Sizes are computed in pixels and the half pixel absorbs
        // rounding: with a body at 16, type counts as smaller below 15.5.
        const std::string script =
            std::string("<script><![CDATA[const e = document.querySelector('") + c.selector +
            "'); const s = getComputedStyle(e); const b = parseFloat(getComputedStyle(document.body).fontSize);"
            " document.documentElement.setAttribute('data-style', s.textAlign + '|' + s.fontStyle + '|' +"
            " (parseFloat(s.fontSize) < b - 0.5 ? 'smaller' : 'same'));]]></script>";
        // Placed at the end of the body, the script runs after the elements it asks for have been
        // parsed.
        const auto end = page.rfind("</body>");
        ASSERT_NE(end, std::string::npos);
        page.insert(end, script);
        // The probe stands beside the page, so its relative stylesheet link still resolves, and
        // the page itself stays as exported.
        const fs::path probe = fs::path(files[c.page]).replace_extension(".probe.xhtml");
        std::ofstream(probe, std::ios::binary) << page;
        const auto dom = olvane::testing::run_tool({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                                     "--dump-dom", "file://" + probe.string()});
        ASSERT_TRUE(dom.has_value()) << "chromium did not run";
        const auto at = dom->find("data-style=\"");
        ASSERT_NE(at, std::string::npos) << *dom;
        // The search text is 12 characters long, so the value starts 12 further on. The script's
        // own source cannot match, since there the name is followed by a single quote and not by
        // an equals sign.
        const auto from = at + 12;
        EXPECT_EQ(dom->substr(from, dom->find('"', from) - from), c.style);
    }
    // After a failure the unpacked pages and probes stay behind, so they can be opened in a
    // browser.
    if (!HasFailure()) fs::remove_all(dir);
}

// Ace by DAISY in Debian's chromium, and epubcheck, on the novel.
TEST(EpubReading, TheNovelPassesAceAndEpubcheck) {
    // Ace is looked up beside the fixtures directory, in the ace folder of its parent.
    const fs::path ace = fs::path(OLVANE_FIXTURES_DIR).parent_path() / "ace/node_modules/.bin/ace-puppeteer";
    // A missing tool fails the test and does not skip it, so a machine without Ace cannot report a
    // pass.
    if (!fs::exists(ace)) GTEST_FAIL() << "Ace is not installed (scripts/install-deps.sh, tests/ace)";
    const fs::path dir = fs::temp_directory_path() / ("olvane-ace-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path epub = dir / "novel.epub";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before epubcheck and Ace open it from processes of their own.
    std::ofstream(epub, std::ios::binary) << novel_epub();

    const auto findings = testing::epubcheck({epub});
    std::string all;
    for (const auto& f : findings[0]) all += f + "\n";
    EXPECT_TRUE(findings[0].empty()) << all;

    ::setenv("PUPPETEER_EXECUTABLE_PATH", "/usr/bin/chromium", 1);
    // Ace gives the browser 5 s to start; a busy machine may need longer,
    // and the start is not what this test is about.
    ::setenv("ACE_TIMEOUT_INITIAL", "120000", 1);
    // The report goes to the artifacts directory and not to the scratch directory, so it outlives
    // the clean-up at the end.
    const fs::path report_dir = olvane::testing::test_artifacts_dir() / "ace-novel";
    const auto ran = olvane::testing::run_tool(
        {"node", ace.string(), "--silent", "--force", "--outdir", report_dir.string(), epub.string()});
    ASSERT_TRUE(ran.has_value()) << "Ace did not run";
    std::ifstream in(report_dir / "report.json");
    // With exceptions turned off, a missing or broken report gives a discarded value, which the
    // next line turns into a plain failure.
    const json report = json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    std::string violations;
    // The report nests two levels: the outer assertions name the document tested, the inner ones
    // the rule broken and its impact. Each inner one becomes a line, so a failure shows where and
    // what.
    for (const auto& assertion : report.value("assertions", json::array()))
        for (const auto& a : assertion.value("assertions", json::array()))
            violations += assertion["earl:testSubject"].value("url", "?") + ": " +
                          a["earl:test"].value("dct:title", "?") + " (" + a["earl:test"].value("earl:impact", "?") +
                          ")\n";
    EXPECT_EQ(report["earl:result"].value("earl:outcome", ""), "pass") << violations;
    EXPECT_EQ(violations, "");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace olvane::convert
