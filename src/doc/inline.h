#pragma once
//! One inline node of a block: a run of text with its marks, or a hard line break.
#include <string>
#include <vector>

#include "doc/mark.h"

namespace olvane::doc {

enum class InlineKind {
    Text,       //!< characters with marks
    HardBreak,  //!< a line break inside the block
    Other,      //!< a stored inline node of a type this model does not know, without words
                //!< (one with words is read as `Text`, its `type_name` kept)
};

struct Inline {
    InlineKind kind = InlineKind::Text;
    //! The characters. For nodes other than text: their own "text" member when
    //! they carry one, else the text of their descendants.
    std::string text;
    //! Whether the node carried its own text (a text member), as opposed to
    //! none or only text further down. Writers of HTML print only own text.
    bool own_text = false;
    //! Marks in stored order: the first mark is the innermost.
    std::vector<Mark> marks;
    std::string type_name;  //!< the stored node type
};

}  // namespace olvane::doc
