#pragma once
//! Which node each text of a backup goes back to.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_tree.h"
#include "doc/book.h"

namespace olvane::backup {

struct RestoreMatch {
    std::string node_id;
    const SectionPair* pair;
};
struct RestorePlan {
    std::vector<RestoreMatch> matches;
    //! Texts the backup holds (of sections, or of parts and chapters with a
    //! text) whose node the book no longer has.
    std::vector<const SectionPair*> gone;
    //! The matches that write a text back (of sections, and of parts and
    //! chapters with a text).
    std::int64_t restored = 0;
    //! Ids the backup names for more than one text, with how many: such a
    //! backup cannot say which text is the node's, and is not restored.
    std::vector<std::pair<std::string, std::size_t>> repeated;
};
//! Texts that carry an id go to that node, wherever it now stands and
//! whatever it is called; when the book has none of the ids (a backup of
//! another book), all go as if they had none. The others, from backups
//! written before ids, go by title: a folder's files by their place in the
//! tree the book makes now, then by cleaned name; a single file's k-th text
//! of a type and title to the k-th such node. A node takes one text at most.
RestorePlan plan_restore(const std::vector<SectionPair>& pairs, const std::vector<doc::NodeRow>& nodes);

}  // namespace olvane::backup
