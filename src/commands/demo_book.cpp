#include "commands/demo_book.h"

#include <optional>

#include "commands/db.h"
#include "utils/random.h"
#include "utils/time.h"

namespace olvane::commands::db {

namespace {

constexpr const char* kAuthor = "Olvane Ink Team";
constexpr std::int64_t kWordGoal = 15000;
constexpr std::int64_t kDailyWordGoal = 500;
constexpr const char* kCoverColor = "#5c8fb8";

constexpr const char* kMasterContext =
    "# Getting Started with Olvane Ink\n\nThis is a demo guide book showing how to use every feature of "
    "Olvane Ink. Delete it when you are ready to start your own project.\n\n## Purpose\nA practical user "
    "guide for writers. Warm, direct, and honest about what the app does and does not do.\n\n## AI "
    "Rules\nBe helpful and concrete. If asked about a feature, explain how it actually works. Do not "
    "speculate about features not described here.";

constexpr const char* kInsertNode =
    "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
    "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?)";

}  // namespace

const char* demo_book_master_context() { return kMasterContext; }

const std::vector<DemoPart>& demo_book_parts() {
    // Section texts are plain ASCII HTML; "--" stands for a dash.
    static const std::vector<DemoPart> parts = {
        {"Your First Book",
         {
             {"Welcome to Olvane Ink",
              {
                  {"What makes Olvane Ink different", 145,
                   "<p>Olvane Ink is a writing studio that lives on your own computer. Every book, chapter and note you "
                   "write is kept in a local database in the application's data folder. There is no account to create, "
                   "no subscription to renew each year and no server somewhere that holds a copy of your manuscript. If "
                   "you stop using the app, your words are still yours.</p><p>The AI assistant is optional. When you use "
                   "it, your request goes <strong>straight from your device to the provider you chose</strong> -- "
                   "Anthropic, Google or OpenAI -- using your own API key, or to an Ollama server you run yourself. "
                   "Olvane Ink does not route your words through anyone else, and nothing is sent unless you "
                   "ask.</p><p>This matters when your work is sensitive: a memoir, a journal, an unpublished novel or "
                   "research under embargo. You decide what leaves the machine and when.</p>"},
                  {"The book metaphor", 138,
                   "<p>Olvane Ink organises every project the way a printed book is organised. <strong>Parts</strong> "
                   "contain chapters, <strong>chapters</strong> contain sections, and <strong>sections</strong> hold the "
                   "text you actually write. A short story might use a single part and one chapter; an epic fantasy can "
                   "use dozens of each, and a thesis can mirror its table of contents exactly.</p><p>The structure panel "
                   "on the left shows the whole tree. Drag an item to reorder it, and simply collapse a branch when you "
                   "want to concentrate on one place in the book. Click a section to open it in the editor on the "
                   "right-hand side.</p><p>The hierarchy is more than tidy filing. When you ask the assistant for help, "
                   "it knows which chapter and section you are in, so its suggestions fit the book around them instead "
                   "of floating free of the story.</p>"},
                  {"Your writing stays safe", 152,
                   "<p>You never need to press save. Olvane Ink writes your changes to disk within about a second of "
                   "your last keystroke, and the indicator in the footer shows whether the section is saved, saving or "
                   "still waiting to be written.</p><p>On top of that, the app keeps <strong>Markdown backups</strong>. "
                   "A backup is written automatically every 10 saves and again when you close the app with a book open. "
                   "Use the backup button in the footer to see when the last one was made, to make one now or to open "
                   "the backup folder.</p><p>Up to 30 automatic backups are kept for each book; older ones are removed "
                   "as new ones arrive. Backups you make yourself are never removed. Because backups are plain Markdown "
                   "files, you can open them in any text editor, search them, or keep them safe in your own archive for "
                   "as long as you like, even without Olvane Ink.</p>"},
              }},
             {"Setting Up Your First Book",
              {
                  {"Creating a new book", 144,
                   "<p>From the dashboard, choose <strong>New Book</strong>. Give it a title and an author name, and if "
                   "you like, a total word goal. You can also start from one of the ten built-in templates, such as a "
                   "three-act novel, a screenplay or a memoir, create a journal with its own password, or import a "
                   "manuscript you already have.</p><p>To import, pick a Markdown, plain text or Word (DOCX) file. "
                   "Olvane Ink reads it, proposes a structure of parts, chapters and sections and shows you a preview "
                   "with counts before anything is created. Confirm only when it looks right; until you do, nothing is "
                   "written to your library.</p><p>The dashboard lists every book with its word count and progress. When "
                   "you open a book again, Olvane Ink takes you back to the last section you were working in, with the "
                   "cursor right where you left it.</p>"},
                  {"Building your structure", 138,
                   "<p>Use the <strong>+ part</strong> button at the top of the sidebar to add a part, and the add "
                   "button on any part or chapter to give it a chapter or a section. Each row also has a pencil to "
                   "rename it and a cross to delete it. Front matter, such as a title page or a dedication, has its own "
                   "tab.</p><p>Drag items by their handle to rearrange them. Levels are never mixed silently: when you "
                   "drop a section where only chapters belong, Olvane Ink asks whether it should convert the item "
                   "first.</p><p>Deleting asks for confirmation and warns you when child items will go with it. Deleted "
                   "items wait in the trash, where you can restore them. Collapse a part or chapter with its arrow when "
                   "the tree grows long, and open it again when you need it.</p>"},
                  {"Book settings", 143,
                   "<p>Open <strong>Book Settings</strong> from the editor header. The Details tab holds the title, "
                   "author, subtitle, genre and description. The Print tab sets the trim size, with presets such as "
                   "pocket, digest, trade and A4, and the margins. The Typography tab chooses fonts, sizes, spacing and "
                   "scene breaks.</p><p>These settings shape the page-break indicators you see while writing and the "
                   "layout of your PDF export, so set them early if you plan to print. The eBook tab holds the ISBN, "
                   "publisher and rights, and the Goals tab holds the word goal, the daily goal and a "
                   "deadline.</p><p>The language setting on the Details tab tells the assistant which language the book "
                   "is written in. Choosing Arabic switches the editor to right-to-left text, as Arabic requires. The "
                   "Cover tab holds the front and back cover images, the blurb, the author biography and the spine "
                   "colour.</p>"},
              }},
         }},
        {"Writing with AI",
         {
             {"Three Modes of Writing",
              {
                  {"Writing mode -- pure focus", 132,
                   "<p>In <strong>Writing</strong> mode the assistant is out of sight. There is no chat panel and no "
                   "suggestions, only your text, the structure of the book and the quiet footer.</p><p>This mode exists "
                   "because drafting and editing are different activities. While you draft, the urge to ask for help can "
                   "break the flow of a scene or an argument. Writing mode simply removes the temptation, so the first "
                   "draft stays yours.</p><p>If you want a second opinion, switch modes for a minute and then come back. "
                   "The right-hand panel still offers the preview, the lorebook and the outline when you need them. To "
                   "switch modes, use the Writing, Assist and Challenge buttons in the editor header; your choice is "
                   "remembered for next time. For even fewer distractions, press Ctrl+Shift+F for full-screen focus "
                   "mode.</p>"},
                  {"Assist mode -- AI as collaborator", 152,
                   "<p><strong>Assist</strong> mode opens the AI chat in the right-hand panel. It is there when you want "
                   "it and silent when you do not: nothing is sent until you ask. It is the mode most writers use while "
                   "revising, because help is always just one short click away.</p><p>Four buttons give one-click help "
                   "with the open section: <strong>Continue</strong> writes on from where it ends, "
                   "<strong>Rewrite</strong> improves clarity and flow, <strong>Expand</strong> adds detail and "
                   "examples, and <strong>Simplify</strong> removes needless complexity. Select a passage and a small "
                   "toolbar offers Rewrite, Clarity and Shorten for just that text.</p><p>You can also ask anything in "
                   "the chat box and send it with Ctrl+Enter. The assistant answers with the current section and your "
                   "master context in view, so it knows what the book is about. Choose the provider with the buttons at "
                   "the top of the panel, and copy any answer you want to keep into your text.</p>"},
                  {"Challenge mode -- AI as adversary", 151,
                   "<p><strong>Challenge</strong> mode turns the assistant into a tough editor instead of a helper. "
                   "Press <strong>Analyze</strong> and it reads the open section looking for weak claims, missing "
                   "justification, repetition, contradictions and vague statements.</p><p>It reports at most five "
                   "issues, each quoting the passage in question and saying what would make it stronger. For every issue "
                   "you can choose <strong>Fix with AI</strong> to get a rewrite of that passage, "
                   "<strong>Ignore</strong> to dismiss it, or <strong>Explain why valid</strong> when the choice was "
                   "deliberate.</p><p>The quoted passages are highlighted in your text so you can find them quickly. The "
                   "highlights clear as soon as you start typing again, and every new analysis starts from scratch. Use "
                   "this mode on finished drafts rather than first attempts. It works best on arguments, explanations "
                   "and scenes you already believe in, because its job is to find where they break. Treat it as a "
                   "demanding reader, not a judge.</p>"},
              }},
             {"Setting Up AI",
              {
                  {"Adding your API keys", 162,
                   "<p>Olvane Ink works with three cloud providers: Anthropic (Claude), Google (Gemini) and OpenAI. Open "
                   "Settings and paste your key for any of them into its field, then press <strong>Test</strong> to "
                   "check that it works. You can also point the app at an Ollama server on your own machine, which needs "
                   "no key.</p><p>Your keys are kept in your system's secure credential store, not in the book database. "
                   "Requests travel only between your device and the provider; Olvane Ink has no server in between and "
                   "never sees your key.</p><p>Each provider has its strengths: some are better at long, careful "
                   "critique, others are quick and inexpensive for small rewrites. Try them on the same passage and see "
                   "which voice you prefer. The model selector in Settings lets you choose a specific model for each "
                   "provider, or leave it on the default. You only need one key to get started with the assistant; add "
                   "the others later if you want to compare their answers.</p>"},
                  {"Master context -- your book's DNA", 185,
                   "<p>Every book has a <strong>master context</strong>: a short document that tells the assistant what "
                   "the book is, who it is for and how it should sound. Open it with the master context toggle above the "
                   "right-hand panel and edit it like any other text.</p><p>While the AI context switch beside it is on, "
                   "the master context goes with every chat request. The Challenge analysis always reads it, so it can "
                   "judge your text against the book's own goals and catch passages that contradict them. Assist uses it "
                   "to keep suggestions in the right tone and on topic.</p><p>A good master context states the premise "
                   "or thesis, the audience, the point of view, the tone and any rules the assistant must follow, such "
                   "as never inventing facts. Aim for 200 to 400 words. Shorter contexts leave the assistant guessing; "
                   "much longer ones bury the essentials.</p><p>This guide has its own master context. Open it to see a "
                   "small example, then replace it with one of your own when you start your first real project. Most "
                   "writers revise their context several times as the book takes shape.</p>"},
                  {"Aggression levels in Challenge mode", 143,
                   "<p>Challenge mode has three strictness levels, chosen with the buttons above "
                   "<strong>Analyze</strong>. The level you pick stays set until you change "
                   "it.</p><p><strong>Light</strong> reports only the most obvious, clear-cut problems, at most three of "
                   "them. Use it on early drafts, when you want a nudge rather than a "
                   "teardown.</p><p><strong>Standard</strong> is the default. It looks for significant logical gaps and "
                   "repetition and reports up to five issues. It suits most revision passes, and it is a sensible level "
                   "to keep for everyday work unless you have a reason to change it for a particular "
                   "chapter.</p><p><strong>Brutal</strong> challenges every assumption and catches small details and "
                   "vague language. Save it for a chapter you believe is finished, or for an argument that must survive "
                   "hostile readers. Not every issue it finds needs fixing; Explain why valid is there for the choices "
                   "you made on purpose.</p>"},
              }},
         }},
        {"Working with Your Manuscript",
         {
             {"The Editor",
              {
                  {"Formatting your text", 143,
                   "<p>The toolbar above the page covers the formatting a manuscript needs: bold, italic, underline and "
                   "strikethrough, headings from H2 to H4, block quotes, bulleted and numbered lists, images, and undo "
                   "and redo. The typography button next to it sets the font and spacing of the page.</p><p>Select some "
                   "text and a floating toolbar appears right next to it with the most common marks, so you rarely need "
                   "to reach for the top of the screen. Right-click for more, including text colour, highlight and font. "
                   "Everything you format here carries through to your exports, from bold words and headings to quotes "
                   "and lists.</p><p>The usual shortcuts work too: Ctrl+B for bold, Ctrl+I for italic, Ctrl+U for "
                   "underline and Ctrl+K for a link. Typing a hash sign and a space at the start of a line makes a "
                   "heading, and Ctrl+Enter inserts a page break.</p>"},
                  {"Page breaks and page count", 145,
                   "<p>As you write, Olvane Ink can draw faint lines where a printed page would most likely end. The "
                   "estimate is based on the trim size, margins, font and spacing in your book settings, so change those "
                   "and the lines move with them. Turn them on or off in the Typography tab.</p><p>These lines are only "
                   "a guide for you. They are <strong>not exported</strong>; the real page breaks are made when the book "
                   "is typeset. If you need a page to end at a particular place, insert a page break with Ctrl+Enter "
                   "instead, and it will appear in the exported file too.</p><p>The footer shows the word count of the "
                   "open section and, when set, its goal. Expect the estimated page count to differ from the typeset PDF "
                   "by a few percent, because real typesetting also handles hyphenation, widows, orphans and chapter "
                   "openings on fresh pages.</p>"},
                  {"Themes", 138,
                   "<p>Olvane Ink comes with seven themes: <strong>Light</strong> (the default), <strong>Dark</strong>, "
                   "<strong>Sepia</strong>, <strong>Gray</strong>, <strong>Soft Dark</strong>, <strong>Forest</strong> "
                   "and <strong>High Contrast</strong>. Choose one in Settings, under Appearance, or during first-run "
                   "setup. A small swatch next to each name shows its colour before you pick it.</p><p>Light and Sepia "
                   "are easy on the eyes in daylight. Dark and Soft Dark suit late-night sessions. Forest is a calm "
                   "green, and High Contrast makes every line as legible as possible.</p><p>The theme is stored on this "
                   "computer and applies to the whole interface at once, including the editor, the dashboard and the "
                   "panels. It has no effect on your exports, which always use the layout from your book settings. "
                   "Switch as often as you like; nothing about your books changes. The editor background can be set "
                   "separately, as blank, lined, grid, dots or notepad.</p>"},
              }},
             {"Research and Notes",
              {
                  {"The Lorebook panel", 151,
                   "<p>The right-hand panel has tabs for the AI chat, a <strong>Preview</strong> of the open section, "
                   "the <strong>Lorebook</strong> and an <strong>Outline</strong> of the section's headings.</p><p>The "
                   "Lorebook is where world-building and research live: characters, places, timelines, sources, anything "
                   "you need to keep straight over hundreds of pages. Group notes in folders, nest them, and drag them "
                   "into the order you like. Each note opens in the same rich-text editor you use for the manuscript, so "
                   "formatting, lists and headings work the same way. Give each note a type and a clear, short title "
                   "too, so you can find it again months later.</p><p>Lorebook notes belong to the book but stay out of "
                   "it. They are <strong>never exported</strong> and are not sent to the assistant. If you want the "
                   "assistant to know something from a note, copy it into the chat or into your master context, where it "
                   "will travel with every request.</p>"},
                  {"Importing research", 125,
                   "<p>To bring outside material into a section, use the import button in the section bar above the "
                   "page. Pick a Markdown, plain text or Word file and its text is added to the section you have open, "
                   "ready to edit, quote or cut down.</p><p>To turn a whole manuscript into a new book, use "
                   "<strong>Import</strong> in the New Book dialog instead. Olvane Ink shows a preview of the parts, "
                   "chapters and sections it found, with word counts, before it creates anything.</p><p>PDF files cannot "
                   "be imported, because PDF is an export format; save the text as Word or plain text first. Files "
                   "larger than 50 MB are refused, and so are files that turn out not to be text. Split very large "
                   "manuscripts before importing.</p>"},
              }},
             {"Exporting Your Work",
              {
                  {"Built-in export formats", 105,
                   "<p>Olvane Ink exports without any extra software. Choose <strong>Export</strong> in the editor "
                   "header, or use the File menu.</p><p>You can write the whole book or one chapter as "
                   "<strong>PDF</strong>, <strong>DOCX</strong>, <strong>EPUB</strong>, <strong>RTF</strong>, "
                   "<strong>HTML</strong> or <strong>Markdown</strong>. PDF is typeset by the built-in engine, with "
                   "print presets for paperback services such as KDP and IngramSpark and an e-book preset for EPUB. The "
                   "File menu has direct entries for the most common targets, like KDP and Apple Books.</p><p>You choose "
                   "the preset and, for print, the typography style, then the file name and folder. After an export, "
                   "Olvane Ink offers to open the folder that holds the file.</p>"},
                  {"Export with Pandoc", 138,
                   "<p><strong>Pandoc</strong> is a free document converter that many writers already know. Olvane Ink "
                   "does not need it: Word, EPUB and RTF files come from its own converters, and PDF from its built-in "
                   "typesetting engine.</p><p>If you do use Pandoc, export the book as Markdown or HTML and run Pandoc "
                   "on that file to reach formats Olvane Ink does not write itself, or to apply a reference document, a "
                   "style sheet or a template of your own. The Markdown export keeps your parts, chapters and sections "
                   "as headings, so Pandoc sees the same structure you do. The HTML export is a single "
                   "file.</p><p>Everything stays on your own machine either way; no file is uploaded anywhere. The print "
                   "settings in your book settings apply to the built-in PDF export only, so check them before sending "
                   "files to a printer.</p>"},
                  {"Backups and version history", 143,
                   "<p>Backups are Markdown files kept in the backups folder of the application's data folder, usually "
                   "<strong>~/.local/share/olvane-ink/backups</strong>, with one folder for each book. You can choose a "
                   "different backup folder in Settings.</p><p>The backup button in the footer shows when the last "
                   "backup was made. Its small menu offers <strong>Backup now</strong> and <strong>Open backup "
                   "folder</strong>, which shows the files in your file manager.</p><p>Olvane Ink keeps the 30 most "
                   "recent automatic backups of each book and deletes older ones. Backups you make with Backup now are "
                   "kept until you delete them yourself. To go back to an old version, import the backup file as a new "
                   "book and copy back what you need. Each backup starts with a short header that names the book, the "
                   "time it was made and what triggered it, so the right one is easy to find again much later.</p>"},
              }},
         }},
        {"Tips for Long-Form Writing",
         {
             {"Workflow Suggestions",
              {
                  {"The writing loop", 172,
                   "<p>Many writers settle into a simple rhythm with Olvane Ink: <strong>Write</strong>, then "
                   "<strong>Assist</strong>, then <strong>Challenge</strong>.</p><p>Draft in Writing mode, with nothing "
                   "between you and the page. When a scene or an argument is down, switch to Assist to smooth rough "
                   "passages, expand thin ones or ask questions about what you have. Once the section says what you "
                   "mean, switch to Challenge and let the assistant attack it.</p><p>Challenge is most useful on "
                   "material you think is finished. A first draft is supposed to be rough; analysing it too early mostly "
                   "tells you what you already know, and it can make a promising idea look weaker than it is. Let the "
                   "draft settle for a day or two.</p><p>A daily routine might look like this: start with a pomodoro of "
                   "pure drafting, spend a shorter session revising yesterday's pages with Assist, and end with one "
                   "Challenge pass on the section you care about most. Keep an eye on the daily goal and the streak, and "
                   "stop while you still know what comes next.</p>"},
                  {"Using master context effectively", 173,
                   "<p>Write your master context early, before the first chapter if you can, even if the book is still "
                   "mostly a feeling and a few scattered notes on paper. Even a rough version helps: it forces you to "
                   "say what the book is about, and it gives the assistant something to measure your pages "
                   "against.</p><p>Keep it current. Books change as they are written; characters grow, arguments sharpen "
                   "and whole subplots disappear. When you notice that the manuscript has moved on, take five minutes to "
                   "update the context so the assistant is not working from an old plan.</p><p>Treat contradictions as a "
                   "signal. When Challenge mode flags a passage as inconsistent with your master context, one of them is "
                   "wrong. Sometimes the text needs fixing; sometimes the text has found a better idea and the context "
                   "should follow it.</p><p>Finally, keep the rules section short and firm. A few clear instructions, "
                   "such as do not invent facts or keep British spelling, work better than a long list the assistant has "
                   "to weigh against itself.</p>"},
                  {"Working across devices", 143,
                   "<p>Everything in Olvane Ink is local: your books live in the database on this computer, and nothing "
                   "is synced to a cloud. That keeps your work private, but it also means that moving a book takes a "
                   "step of your own.</p><p>To take a book to another computer, export it as Markdown, copy the file "
                   "across and import it there. The structure of parts, chapters and sections comes back with it. The "
                   "automatic backups are Markdown files too, so any of them can serve the same purpose.</p><p>For a "
                   "quick edit elsewhere, copy a section's text out and paste it back in later. Remember that the "
                   "lorebook and the master context stay behind, so copy them as well if you need them on the other "
                   "machine. There is no built-in sync between devices. Check the Olvane Ink web site for news and "
                   "updates.</p>"},
              }},
             {"Keyboard Shortcuts",
              {
                  {"Editor shortcuts", 128,
                   "<p>These shortcuts work whenever the editor has the keyboard focus. All of them use the Ctrl key "
                   "with a letter or another key.</p><ul><li><strong>Ctrl+S</strong> -- save the section "
                   "now</li><li><strong>Ctrl+B</strong> -- bold</li><li><strong>Ctrl+I</strong> -- "
                   "italic</li><li><strong>Ctrl+Z</strong> -- undo</li><li><strong>Ctrl+Shift+Z</strong> or "
                   "<strong>Ctrl+Y</strong> -- redo</li><li><strong>Ctrl+Enter</strong> in the chat box -- send to the "
                   "assistant</li><li><strong>Ctrl+Shift+F</strong> -- focus mode</li></ul><p>Saving happens "
                   "automatically, so Ctrl+S is only needed when you want to be sure before closing a section. Ctrl+F "
                   "finds text in the open section and Ctrl+H replaces it. Press Ctrl+? at any time to open the help "
                   "page, which lists every shortcut of the app, including book-wide search and zoom. Escape leaves "
                   "focus mode as well, and Ctrl+P prints the open section through the system print dialog. Ctrl+G jumps "
                   "to the next match while you are searching.</p>"},
                  {"Navigation", 137,
                   "<p>The structure panel on the left is your map of the book. Click any section to open it; click the "
                   "arrow beside a part or chapter to collapse or expand it. Press Ctrl+Shift+Space to search the whole "
                   "book for a word or a title, and Ctrl+Shift+Space again to close the search.</p><p>The breadcrumb at "
                   "the top of the editor shows where you are. Click <strong>Books</strong> to go back to the dashboard; "
                   "your place in the book is remembered for next time.</p><p>The footer shows the word count of the "
                   "open section and its goal, the pomodoro timer, the save state and the last backup. Together they "
                   "tell you at a glance how the day's writing is going. Click the backup entry for its menu, and start "
                   "the pomodoro timer at any time you want a focused session.</p>"},
              }},
         }},
    };
    return parts;
}

namespace {
Result<std::string> seed_demo_book_tx(olvane::db::Conn& db);
}  // namespace

Result<std::string> seed_demo_book(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto& db = **pool;

    // One transaction: a failure part-way never leaves half a guide, and the
    // check for an existing guide cannot race with another seed.
    return db.transaction<std::string>([&](olvane::db::Conn& conn) -> Result<std::string> {
        return seed_demo_book_tx(conn);
    });
}

namespace {

Result<std::string> seed_demo_book_tx(olvane::db::Conn& db) {
    auto existing = db.query_one("SELECT id FROM books WHERE title = ?", {kDemoBookTitle});
    if (!existing) return existing.failure();
    if (*existing) return (*existing)->text("id");

    const std::string book_id = utils::uuid_v4();
    const std::string now = utils::utc_now_rfc3339();
    auto book = insert_book(db, {.id = book_id,
                                            .title = kDemoBookTitle,
                                            .author = kAuthor,
                                            .now = now,
                                            .word_goal = kWordGoal,
                                            .daily_word_goal = kDailyWordGoal,
                                            .cover_color = kCoverColor,
                                            .master_context = kMasterContext});
    if (!book) return book.failure();

    // Every id is made before the first node is written.
    struct Planned {
        std::string id;
        const char* type;
        const char* title;
        std::optional<std::string> parent;
        std::int64_t position;
    };
    struct Text {
        const std::string* node_id;
        const DemoSection* section;
    };
    const auto& parts = demo_book_parts();
    std::vector<Planned> nodes;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        nodes.push_back({utils::uuid_v4(), "part", parts[p].title, std::nullopt, static_cast<std::int64_t>(p)});
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c)
            nodes.push_back({utils::uuid_v4(), "chapter", parts[p].chapters[c].title, std::nullopt, static_cast<std::int64_t>(c)});
        for (const auto& chapter : parts[p].chapters)
            for (std::size_t s = 0; s < chapter.sections.size(); ++s)
                nodes.push_back({utils::uuid_v4(), "section", chapter.sections[s].title, std::nullopt, static_cast<std::int64_t>(s)});
    }
    // Link parents: each part is followed by its chapters, then by the
    // sections of those chapters in chapter order.
    std::vector<Text> texts;
    for (std::size_t at = 0, p = 0; p < parts.size(); ++p) {
        const std::string& part_id = nodes[at++].id;
        const std::size_t first_chapter = at;
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c) nodes[at++].parent = part_id;
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c) {
            for (const auto& section : parts[p].chapters[c].sections) {
                nodes[at].parent = nodes[first_chapter + c].id;
                texts.push_back({&nodes[at].id, &section});
                ++at;
            }
        }
    }

    for (const auto& n : nodes) {
        auto r = db.exec(kInsertNode, {n.id, n.type, n.title, n.parent, n.position, now, now, book_id});
        if (!r) return r.failure();
    }
    for (const auto& t : texts) {
        auto r = db.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?)",
                         {*t.node_id, t.section->html, t.section->word_count, now});
        if (!r) return r.failure();
    }
    return book_id;
}

}  // namespace

void register_demo_book_commands(Dispatcher& d) {
    d.add("seed_demo_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(seed_demo_book(c.state));
    });
}

}  // namespace olvane::commands::db
