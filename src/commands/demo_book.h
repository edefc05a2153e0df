#pragma once
//! The getting-started guide: a complete book about the program itself,
//! created once and found again by its title.
#include <cstdint>
#include <string>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::db {

//! The guide's title; any book with exactly this title counts as the guide.
inline constexpr const char* kDemoBookTitle = "Getting Started with Olvane Ink";

struct DemoSection {
    std::string title;
    std::int64_t word_count;  //!< stored with the text, not counted from it
    std::string html;
};
struct DemoChapter {
    std::string title;
    std::vector<DemoSection> sections;
};
struct DemoPart {
    std::string title;
    std::vector<DemoChapter> chapters;
};

//! The guide's outline and texts, parts in position order (resources/guide_book).
const std::vector<DemoPart>& demo_book_parts();
//! The guide's master context.
const std::string& demo_book_master_context();

//! The id of the book titled like the guide (trashed books included),
//! creating the guide when there is none.
Result<std::string> seed_demo_book(AppState& state);

void register_demo_book_commands(Dispatcher& d);

}  // namespace olvane::commands::db
