/*
 * Builds a document from plain text in one forward pass. The text is cut at runs of line feeds,
 * and each trimmed piece that is not empty becomes one block: a heading when it starts with a
 * marker, else a paragraph of text runs and hard breaks. Nothing inside a line is parsed, so
 * markup characters stay in the text.
 */
#include "doc/text_reader.h"

#include "utils/white_space.h"

namespace olvane::doc {

namespace {

Inline text_run(std::string_view s) {
    Inline in;
    in.kind = InlineKind::Text;
    in.type_name = "text";
    in.text = std::string(s);
    in.own_text = true;
    return in;
}

Block piece_block(std::string_view piece) {
    Block b;
    static constexpr std::string_view kHeads[] = {"#### ", "### ", "## ", "# "};
    for (std::string_view head : kHeads) {
        if (piece.substr(0, head.size()) == head) {
            b.kind = BlockKind::Heading;
            b.type_name = "heading";
            // The marker's length less its blank is the level: "### " has 4 characters, so level 3
            // and "h3". Five or more "#" match no marker and stay a paragraph.
            b.level = head.size() - 1;
            b.source_tag = "h" + std::to_string(head.size() - 1);
            if (piece.size() > head.size()) b.inlines.push_back(text_run(piece.substr(head.size())));
            return b;
        }
    }
    b.kind = BlockKind::Paragraph;
    b.type_name = "paragraph";
    b.source_tag = "p";
    std::size_t pos = 0;
    while (pos <= piece.size()) {
        std::size_t nl = piece.find('\n', pos);
        std::string_view line = piece.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line adds no run, just the break that follows it.
        if (!line.empty()) b.inlines.push_back(text_run(line));
        if (nl == std::string_view::npos) break;
        Inline br;
        br.kind = InlineKind::HardBreak;
        br.type_name = "hardBreak";
        b.inlines.push_back(std::move(br));
        pos = nl + 1;
    }
    return b;
}

}  // namespace

Document read_plain_text(std::string_view text) {
    Document d;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A piece ends at the next run of two or more line feeds.
        std::size_t end = pos;
        std::size_t next = text.size();
        // For "a", three line feeds and "b", end stops at 1 and next at 4; without such a run both
        // reach the text's end.
        for (std::size_t i = pos; i < text.size(); ++i) {
            if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
                end = i;
                next = i;
                while (next < text.size() && text[next] == '\n') ++next;
                break;
            }
            end = i + 1;
        }
        std::string_view piece = utils::trim_white_space(text.substr(pos, end - pos));
        if (!piece.empty()) d.blocks.push_back(piece_block(piece));
        pos = next;
    }
    return d;
}

}  // namespace olvane::doc
