#include "convert/epub_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "convert/epub_images.h"
#include "convert/epub_package.h"
#include "convert/epub_render.h"
#include "convert/generated_texts.h"
#include "doc/json_reader.h"
#include "utils/file_io.h"
#include "utils/random.h"
#include "utils/white_space.h"

namespace olvane::convert {

using epub::ContentDocument;
using epub::EpubImage;
using epub::PackageContents;
using epub::PackageItem;
using epub::Reference;
using epub::RenderContext;
using epub::XhtmlPage;

namespace {

bool blank(std::string_view s) { return utils::trim_white_space(epub::clean_text(s)).empty(); }

const std::string kStylesheet = R"(
/* Reading systems do not all let text elements inherit the font from body,
   so every one of them names it. */
body, p, h1, h2, h3, h4, h5, h6, blockquote, li, td, th, figcaption, caption {
  font-family: Georgia, "Times New Roman", serif;
}
/* The reading system sets the page margins. */
body { font-size: 1em; line-height: 1.6; margin: 0; padding: 0; color: #1a1a1a; }
/* Parts and chapters open a new page; sections inside a chapter flow on. */
section.part, section.chapter { page-break-before: always; break-before: page; }
/* A heading never breaks a word across lines. */
h1 {
  font-size: 1.8em; font-weight: bold; margin-top: 3em; margin-bottom: 1em; text-align: center;
  hyphens: none; -epub-hyphens: none; -webkit-hyphens: none;
  word-break: keep-all; overflow-wrap: normal;
}
h2, h3, h4, h5, h6 {
  font-weight: bold; margin-top: 1.5em; margin-bottom: 0.4em; color: #111; hyphens: none;
  -epub-hyphens: none; -webkit-hyphens: none; word-break: keep-all; overflow-wrap: normal;
}
h2 { font-size: 1.4em; }
h3 { font-size: 1.2em; }
section.chapter > h2:first-child { font-size: 1.8em; margin-top: 3em; margin-bottom: 1em; text-align: center; }
p {
  margin: 0; text-indent: 1.5em; text-align: justify;
  hyphens: auto; -epub-hyphens: auto; -webkit-hyphens: auto; adobe-hyphenate: auto;
}
p.first-para, h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, blockquote + p, hr + p { text-indent: 0; }
.halftitle p, .titlepage p, .copyright p, .dedication p, .epigraph p { text-indent: 0; }
blockquote { margin: 1em 1.5em; padding: 0; font-style: italic; }
blockquote p { text-indent: 0; }
/* The front-matter pages as the printed book sets them: the copyright page in
   small type, flush left; the dedication centred and the epigraph set to the
   right, both in italic. */
.copyright p {
  font-size: 0.8em; text-align: left; margin-bottom: 0.8em;
  hyphens: none; -epub-hyphens: none; -webkit-hyphens: none; adobe-hyphenate: none;
}
.dedication p, .epigraph p { font-style: italic; hyphens: none; -epub-hyphens: none; -webkit-hyphens: none; adobe-hyphenate: none; }
.dedication p { text-align: center; }
.epigraph p { text-align: right; }
pre, code { font-family: "Courier New", Courier, monospace; font-size: 0.88em; background: #f4f4f4; color: #333; text-indent: 0; }
pre { padding: 0.8em 1em; border-radius: 4px; overflow-x: auto; white-space: pre-wrap; }
code { padding: 0.1em 0.3em; border-radius: 2px; }
hr { border: none; margin: 2em 0; }
.scene-break { text-align: center; margin: 1.5em 0; font-size: 1.2em; text-indent: 0; }
.scene-break--line { display: block; border: none; border-top: 1px solid #666; width: 30%; margin: 1.5em auto; font-size: 0; }
ul, ol { padding-left: 1.8em; }
li { margin: 0.3em 0; }
figure { margin: 0; padding: 0; }
img.cover { width: 100%; max-width: 100%; display: block; }
img { max-width: 100%; display: block; margin: 1em auto; }
.part-page {
  text-align: center; height: 100vh; box-sizing: border-box; display: flex; flex-direction: column;
  justify-content: center; align-items: center; page-break-before: always; break-before: page;
}
.part-page h1 { font-size: 2.4em; font-weight: bold; margin: 0; }
/* A percentage top margin is a share of the page's width, not its height, so
   these pages are centred in a box as high as the screen. */
.halftitle, .titlepage {
  height: 100vh; box-sizing: border-box; display: flex; flex-direction: column; justify-content: center;
  align-items: center; text-align: center; page-break-before: always; break-before: page;
}
.halftitle h1 { font-size: 2.5em; font-weight: bold; margin: 0; }
.titlepage h1 { font-size: 3em; font-weight: bold; margin: 0; }
.titlepage p { font-size: 1.4em; margin-top: 2em; }
)";

// A content document under construction that the next sections may join.
struct Flow {
    std::unique_ptr<XhtmlPage> page;  //!< on the heap: its nodes point into it
    std::string file_name;
    std::string toc_title;
    int toc_level = 1;
    std::vector<epub::Anchor> anchors;
};

struct Book {
    std::unique_ptr<Flow> flow;  //!< the open document; added to the package when closed
    PackageContents package;
    std::vector<EpubImage> images;
    RenderContext context;
    std::string language;
    std::string title;  //!< the book's: the document title of a page without one
    std::size_t node_pages = 0;
    std::vector<std::string>* log = nullptr;  //!< the export log's lines, when kept
};

void add_document(Book& book, std::string file_name, std::string toc_title, std::string xhtml, Reference reference) {
    PackageItem item;
    item.document = ContentDocument{std::move(file_name), std::move(toc_title), std::move(xhtml), reference};
    book.package.items.push_back(std::move(item));
}

// Ends the open document, if any, and adds it to the package.
void close_flow(Book& book) {
    if (!book.flow) return;
    auto flow = std::move(book.flow);
    add_document(book, std::move(flow->file_name), std::move(flow->toc_title), flow->page->text(), Reference::Text);
    auto& document = *book.package.items.back().document;
    document.toc_level = flow->toc_level;
    document.anchors = std::move(flow->anchors);
    ++book.node_pages;
}

void add_file(Book& book, EpubImage file, bool cover) {
    PackageItem item;
    item.file = std::move(file);
    item.cover_image = cover;
    book.package.items.push_back(std::move(item));
}

// The picture of a cover file, when it can be read and is a picture; else
// `left_out` says why it is not, for the log. A cover stored before covers
// were checked in full may be one the check refuses.
std::optional<epub::Picture> read_cover(const std::filesystem::path& path, std::string& left_out) {
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.is_open() || in.bad()) {
        left_out = "its file " + path.filename().string() + " cannot be read and was left out";
        return std::nullopt;
    }
    std::string why;
    auto picture = epub::picture_from_bytes(std::move(bytes), &why);
    if (!picture) left_out = (why.empty() ? "a picture that does not decode" : why) + " was left out";
    return picture;
}

std::string cover_page(const std::string& file, bool front, const std::string& language) {
    // The front cover's picture carries the type, with the role that goes with it on an image.
    XhtmlPage page(front ? front_cover_label(language) : back_cover_label(language), front ? "" : "backcover", language);
    auto head = page.head();
    // The cover stands alone: its own style in place of the book's stylesheet.
    auto link = head.child("link");
    auto style = head.insert_child_before("style", link);
    head.remove_child(link);
    style.append_attribute("type") = "text/css";
    style.text() = "body{margin:0;padding:0;} figure{margin:0;padding:0;} img{max-width:100%;display:block;}";
    auto img = page.body().append_child("figure").append_child("img");
    epub::set_attr(img, "src", file);
    img.append_attribute("alt") = front ? "Cover" : "Back cover";
    if (front) {
        img.append_attribute("epub:type") = "cover";
        img.append_attribute("role") = "doc-cover";
    }
    return page.text();
}

void try_add_cover(Book& book, const std::optional<std::filesystem::path>& path, bool front) {
    if (!path || path->empty()) return;
    std::string left_out;
    auto picture = read_cover(*path, left_out);
    if (!picture) {
        if (book.log) book.log->push_back(std::string(front ? "Front cover: " : "Back cover: ") + left_out);
        return;
    }
    const std::string base = front ? "cover" : "backcover";
    const std::string file = base + "." + picture->extension;
    add_file(book, EpubImage{file, std::move(picture->bytes), std::move(picture->media_type)}, front);
    add_document(book, base + ".xhtml",
                 std::string(front ? front_cover_label(book.language) : back_cover_label(book.language)),
                 cover_page(file, front, book.language),
                 front ? Reference::Cover : Reference::Text);
}

pugi::xml_node titled_box(pugi::xml_node body, const char* cls, const char* style) {
    auto div = body.append_child("div");
    div.append_attribute("class") = cls;
    if (style) div.append_attribute("style") = style;
    return div;
}

void text_child(pugi::xml_node parent, const char* name, std::string_view text) {
    epub::append_text(parent.append_child(name), text);
}

Status add_front_matter(Book& book, const doc::BookNode& node, std::size_t n, const std::string& title,
                        const std::string& author, const std::string& toc_title) {
    close_flow(book);
    const std::string kind = node.subtype.value_or("section");
    if (kind == "toc") {
        // The package's own navigation document stands here in the reading order.
        PackageItem item;
        item.navigation = true;
        book.package.items.push_back(std::move(item));
        if (!utils::is_blank(node.title))
            book.package.toc_title = is_front_matter_label(node.title, kind) ? std::string(*front_matter_label(kind, book.language))
                                                                             : node.title;
        return {};
    }
    // A title the program gave the page (an imported book's "Title Page", say)
    // reads in the book's language.
    const std::string label =
        is_front_matter_label(node.title, kind) ? std::string(*front_matter_label(kind, book.language)) : node.title;
    const std::string entry = label != node.title ? label : toc_title;
    Reference reference = Reference::FrontText;
    if (kind == "half_title") reference = Reference::HalfTitle;
    else if (kind == "title_page") reference = Reference::TitlePage;
    else if (kind == "copyright") reference = Reference::Copyright;
    else if (kind == "dedication") reference = Reference::Dedication;
    else if (kind == "epigraph") reference = Reference::Epigraph;
    else if (kind == "foreword") reference = Reference::Foreword;
    else if (kind == "preface") reference = Reference::Preface;
    else if (kind == "acknowledgements") reference = Reference::Acknowledgements;

    XhtmlPage page(label, epub::epub_type_for_front_matter(kind), book.language);
    auto body = page.body();
    if (kind == "half_title") {
        text_child(titled_box(body, "halftitle", nullptr), "h1", title);
    } else if (kind == "title_page") {
        auto box = titled_box(body, "titlepage", nullptr);
        text_child(box, "h1", title);
        text_child(box, "p", author);
    } else if (kind == "copyright" || kind == "dedication" || kind == "epigraph") {
        const auto& content = node.content;
        pugi::xml_node box;
        if (kind == "copyright") box = titled_box(body, "copyright", "margin-top: 70%;");
        else if (kind == "dedication") box = titled_box(body, "dedication", "text-align:center; margin-top: 30%;");
        else box = titled_box(body, "epigraph", "margin-top: 40%; text-align: right;");
        if (content) {
            epub::render_blocks(box, content->document.blocks, book.context);
        } else if (kind == "copyright") {
            text_child(box, "p", "Copyright \u00a9 " + author);
            text_child(box, "p", std::string(all_rights_reserved(book.language)));
        } else if (kind == "dedication") {
            auto p = box.append_child("p");
            p.append_attribute("style") = "font-style: italic;";
            epub::append_text(p, node.title);
        }
    } else {
        text_child(body, "h1", label);
        if (node.content) epub::render_blocks(body, node.content->document.blocks, book.context);
    }
    add_document(book, "front-" + epub::front_matter_file_kind(kind) + "-" + std::to_string(n) + ".xhtml", entry,
                 page.text(), reference);
    ++book.node_pages;
    return {};
}

void add_part_page(Book& book, const doc::BookNode& node, std::size_t n, const std::string& toc_title) {
    close_flow(book);
    XhtmlPage page(node.title, "bodymatter part", book.language);
    auto box = titled_box(page.body(), "part-page", nullptr);
    if (!blank(node.title)) text_child(box, "h1", node.title);
    // The part's own text follows its title screen, before its chapters.
    if (node.content) epub::render_blocks(titled_box(page.body(), "part-text", nullptr), node.content->document.blocks,
                                          book.context);
    add_document(book, "chapter-" + std::to_string(n) + ".xhtml", toc_title, page.text(), Reference::Text);
    book.package.items.back().document->toc_level = 1;
    ++book.node_pages;
}

// Writes a node's title as a heading of rank `level` and its text into
// `target`. An illustration is its picture alone, centred; a page break has
// no heading.
void render_node(Book& book, pugi::xml_node target, const doc::BookNode& node, int level) {
    const bool illustration = node.subtype && *node.subtype == "illustration";
    const bool page_break = node.subtype && *node.subtype == "page_break";
    const bool titled = !blank(node.title);
    if (illustration) {
        target = target.append_child("div");
        target.append_attribute("style") = "text-align: center;";
    } else if (titled && !page_break) {
        text_child(target, ("h" + std::to_string(std::clamp(level, 1, 6))).c_str(), node.title);
        target.append_child(pugi::node_pcdata).set_value("\n");
    }
    if (node.content) {
        const auto& blocks = node.content->document.blocks;
        // The page title stands for the chapter title the text opens with.
        const bool skip_first = titled && !illustration && !page_break && !blocks.empty() &&
                                blocks.front().kind == doc::BlockKind::Heading && blocks.front().opens_chapter &&
                                blocks.front().level && *blocks.front().level == 1;
        epub::render_blocks(target, blocks, book.context, skip_first ? 1 : 0);
    }
}

// Starts a new content document (a new page) for `node` that the sections
// after it flow into until the next one starts. `level` is the node's depth:
// 1 for a chapter of a book without parts, 2 for a chapter in a part or a
// section of such a chapter, 3 below; the document's contents entry sits that deep.
Flow& open_flow(Book& book, const doc::BookNode& node, const std::string& file_name, const std::string& epub_type,
                const std::string& toc_title, int level) {
    close_flow(book);
    book.flow = std::make_unique<Flow>();
    auto& flow = *book.flow;
    // A page without a title goes by the book's.
    flow.page = std::make_unique<XhtmlPage>(blank(node.title) ? book.title : node.title, epub_type, book.language);
    flow.file_name = file_name;
    flow.toc_title = toc_title;
    flow.toc_level = level;
    return flow;
}

// Starts the document of a chapter, a back-matter page or an illustration
// with the node's heading and text.
void add_chapter(Book& book, const doc::BookNode& node, const std::string& file_name, const std::string& epub_type,
                 const std::string& toc_title, int level) {
    auto& flow = open_flow(book, node, file_name, epub_type, toc_title, level);
    render_node(book, flow.page->body(), node, level);
}

// A section of the open chapter: its own element with an id the contents
// can lead to, its heading a rank below the chapter's.
void add_section(Book& book, const doc::BookNode& node, std::size_t n, const std::string& toc_title, int level) {
    auto body = book.flow->page->body();
    auto section = body.append_child("section");
    const std::string id = "s-" + std::to_string(n);
    epub::set_attr(section, "id", id);
    section.append_child(pugi::node_pcdata).set_value("\n");
    render_node(book, section, node, level);
    body.append_child(pugi::node_pcdata).set_value("\n");
    book.flow->anchors.push_back({id, toc_title, level});
}

std::string fresh_identifier() { return utils::uuid_v4(); }

Result<std::string> generate(const PackageContents& package, const char* generate_error) {
    auto bytes = epub::build_package(package);
    if (!bytes) return fail(std::string(generate_error) + bytes.error());
    return epub::fix_opf_duplicate_ids(*bytes);
}

}  // namespace

namespace epub {

std::string front_matter_file_kind(const std::string& kind) {
    std::string out;
    for (char c : kind) {
        if (c == '_') c = '-';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
    }
    return out.empty() ? "section" : out;
}

std::string epub_type_for_front_matter(const std::string& kind) {
    if (kind == "half_title") return "frontmatter halftitlepage";
    if (kind == "title_page") return "frontmatter titlepage";
    if (kind == "copyright") return "frontmatter copyright-page";
    if (kind == "dedication") return "frontmatter dedication";
    if (kind == "epigraph") return "frontmatter epigraph";
    if (kind == "foreword") return "frontmatter foreword";
    if (kind == "preface" || kind == "prologue") return "frontmatter preface";
    if (kind == "acknowledgements") return "frontmatter acknowledgments";
    if (kind == "introduction") return "frontmatter introduction";
    if (kind == "toc") return "frontmatter toc";
    return "frontmatter";
}

}  // namespace epub

const std::string& epub_stylesheet() { return kStylesheet; }

std::string epub_book_stylesheet(const std::string& body_font, const std::string& heading_font) {
    std::string css = kStylesheet;
    if (blank(body_font)) return css;
    const std::string body = epub::css_string(body_font);
    if (blank(heading_font) || heading_font == body_font) {
        css += "\nbody, p, h1, h2, h3, h4, h5, h6, blockquote, li, td, th, figcaption { font-family: " + body +
               ", Georgia, serif; }";
    } else {
        css += "\nbody, p, blockquote, li, td, th, figcaption { font-family: " + body + ", Georgia, serif; }";
        css += "\nh1, h2, h3, h4, h5, h6 { font-family: " + epub::css_string(heading_font) + ", Georgia, serif; }";
    }
    return css;
}

namespace {

// A section on its own: a package under its book's title, cut into one
// content document per level-1 heading, the fixed stylesheet, no covers.
Result<std::string> single_document_epub(const doc::Book& input, const std::string& book_title,
                                         const std::string& section_title, const std::string& author,
                                         const std::string& scene_break_style, const std::string& scene_break_custom) {
    Book book;
    book.context = RenderContext{&book.images, scene_break_style, scene_break_custom};
    book.language = "en";
    auto& p = book.package;
    p.title = blank(book_title) ? "Olvane Ink Export" : book_title;
    p.author = blank(author) ? "Unknown Author" : author;
    p.language = "en";
    p.identifier = fresh_identifier();
    p.stylesheet = kStylesheet;

    struct Chapter {
        std::optional<std::string> title;
        std::vector<const doc::Block*> blocks;
    };
    std::vector<Chapter> chapters;
    Chapter current;
    auto close = [&]() {
        if (current.blocks.empty() && !current.title) return;
        chapters.push_back(std::move(current));
        current = Chapter{};
    };
    for (const auto& node : input.nodes) {
        if (!node.content) continue;
        for (const auto& block : node.content->document.blocks) {
            if (block.kind == doc::BlockKind::Heading && block.level && *block.level == 1) {
                close();
                current.title = doc::block_text(block);
            }
            current.blocks.push_back(&block);
        }
    }
    const bool trailing = !current.blocks.empty() || current.title;
    close();
    if (chapters.empty()) return fail("The document is empty \u2013 no content to export as EPUB.");

    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const bool last = trailing && i + 1 == chapters.size();
        std::string title;
        if (chapters[i].title) title = *chapters[i].title;
        else if (!section_title.empty()) title = section_title;
        else if (!book_title.empty()) title = book_title;
        else title = last ? "Content" : "Prologue";
        XhtmlPage page(title, "", "en");
        auto body = page.body();
        for (const doc::Block* block : chapters[i].blocks) {
            const auto before = body.last_child();
            epub::render_block(body, *block, book.context);
            if (body.last_child() != before) body.append_child(pugi::node_pcdata).set_value("\n");
        }
        add_document(book, "chapter_" + std::to_string(i + 1) + ".xhtml", title, page.text(), Reference::Text);
    }
    for (auto& image : book.images) add_file(book, std::move(image), false);
    return generate(p, "Failed to write EPUB file: ");
}

}  // namespace

Result<std::string> nodes_to_epub_bytes(const doc::Book& input, const std::string& title,
                                        const std::string& author, const EpubBookMeta& meta,
                                        const std::string& body_font, const std::string& heading_font,
                                        const std::string& scene_break_style, const std::string& scene_break_custom,
                                        std::vector<std::string>* log) {
    if (meta.frame.kind == FrameKind::SingleDocument)
        return single_document_epub(input, meta.frame.subtitle, title, author, scene_break_style, scene_break_custom);
    Book book;
    book.language = epub::package_language(meta.language);
    book.context = RenderContext{&book.images, scene_break_style, scene_break_custom, book.language};
    book.log = log;
    auto& p = book.package;
    p.title = blank(title) ? "Olvane Ink Export" : title;
    p.author = blank(author) ? "Unknown Author" : author;
    p.language = book.language;
    // Without a contents page of its own the navigation keeps its usual
    // English title; another language gets its own word for it.
    const std::string toc_label(*front_matter_label("toc", book.language));
    p.toc_title = is_front_matter_label(toc_label, "toc") ? std::string(epub::kTocTitle) : toc_label;
    book.title = title;
    p.generator = "Olvane Ink";  // the program, not the edition: the ISBN has its own identifier
    p.identifier = epub::parse_uuid(meta.book_id).value_or(fresh_identifier());
    p.description = meta.description.value_or("");
    p.subject = meta.subject.value_or("");
    p.isbn = meta.isbn.value_or("");
    p.publisher = meta.publisher.value_or("");
    // The book settings' own statement, else one in the book's language.
    p.rights = meta.rights && !blank(*meta.rights) ? *meta.rights : default_rights(p.author, book.language);
    p.stylesheet = epub_book_stylesheet(body_font, heading_font);

    try_add_cover(book, meta.front_cover, true);
    const bool parts = meta.structure != "chapter_section";
    const bool list_sections = meta.toc_depth == "chapters_sections";
    std::optional<std::string> open_part;  // the part whose chapters sit a level down
    int chapter_level = 0;    // the level of the chapter sections belong to; 0 before any
    std::size_t n = 0;
    for (const auto& node : input.nodes) {
        ++n;
        // A page without a title (such as the text an imported manuscript
        // opens with) has no entry of its own in the contents.
        std::string toc_title = node.title;
        if (blank(node.title)) {
            if (node.subtype == "illustration") toc_title = "illustration";
            else if (node.subtype == "page_break") toc_title = "page break";
            else toc_title.clear();
        }
        const std::string file_name = "chapter-" + std::to_string(n) + ".xhtml";
        if (node.zone == "body") {
            if (node.type == "part") {
                if (parts) {
                    add_part_page(book, node, n, toc_title);
                    open_part = node.id;
                    chapter_level = 0;
                } else if (node.content) {
                    // The structure hides the part, not its text.
                    doc::BookNode text = node;
                    text.title.clear();
                    add_chapter(book, text, file_name, "bodymatter", "", 1);
                    close_flow(book);
                }
                continue;
            }
            const bool illustration = node.subtype == "illustration";
            if (node.type != "section" || chapter_level == 0) {
                // A chapter, or a section that stands alone and is set like one.
                // Only the part's own chapters: a chapter at the top of the tree after it is not in it.
                const int level = open_part && doc::in_part(node, *open_part) ? 2 : 1;
                // The sections after an untitled one stand alone too: they
                // belong to no chapter the reader could find.
                const bool untitled_section = node.type == "section" && toc_title.empty();
                chapter_level = untitled_section ? 0 : level;
                add_chapter(book, node, file_name, "bodymatter chapter", toc_title, level);
                // An illustration is a page of its own: what follows it starts another.
                if (illustration) close_flow(book);
                continue;
            }
            // A section of the chapter before it, a level below.
            const int level = chapter_level + 1;
            const std::string entry = list_sections ? toc_title : "";
            if (illustration) {
                add_chapter(book, node, file_name, "bodymatter", entry, level);
                close_flow(book);
                continue;
            }
            // A page break starts a new document in the chapter, which the
            // sections after it join; so does a section after an illustration.
            if (node.subtype == "page_break" || !book.flow) open_flow(book, node, file_name, "bodymatter", "", level);
            add_section(book, node, n, entry, level);
        } else if (node.zone == "back_matter") {
            open_part.reset();
            chapter_level = 0;
            add_chapter(book, node, "back-" + std::to_string(n) + ".xhtml", "backmatter", toc_title, 1);
            close_flow(book);
        } else if (node.zone == "front_matter") {
            auto added = add_front_matter(book, node, n, title, author, toc_title);
            if (!added) return fail("EPUB add front matter '" + node.title + "': " + added.error());
        }
    }
    close_flow(book);
    // An archive of covers and navigation alone would be no book.
    if (book.node_pages == 0) return fail("Nothing to export: the book has no pages");
    try_add_cover(book, meta.back_cover, false);
    for (auto& image : book.images) add_file(book, std::move(image), false);
    return generate(p, "EPUB generate: ");
}

Status nodes_to_epub(const doc::Book& input, const std::string& title,
                     const std::string& author, const std::filesystem::path& output, const EpubBookMeta& meta,
                     const std::string& body_font, const std::string& heading_font,
                     const std::string& scene_break_style, const std::string& scene_break_custom,
                     std::vector<std::string>* log) {
    auto bytes = nodes_to_epub_bytes(input, title, author, meta, body_font, heading_font, scene_break_style,
                                     scene_break_custom, log);
    if (!bytes) return bytes.failure();
    if (auto written = utils::write_file_replacing(output, *bytes); !written)
        return fail((meta.frame.kind == FrameKind::SingleDocument ? "Failed to create EPUB output file: "
                                                                  : "Cannot create EPUB file: ") +
                    written.error());
    return {};
}

}  // namespace olvane::convert
