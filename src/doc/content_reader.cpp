/*
 * Picks one of three readers for a stored content by its first non-blank character and hands that
 * reader the trimmed text.
 */
#include "doc/content_reader.h"

#include "doc/html_reader.h"
#include "doc/text_reader.h"
#include "utils/white_space.h"

namespace olvane::doc {

StoredForm stored_form(std::string_view content) {
    std::string_view t = utils::trim_white_space(content);
    if (!t.empty() && t.front() == '{') return StoredForm::EditorJson;
    if (!t.empty() && t.front() == '<') return StoredForm::Html;
    return StoredForm::PlainText;
}

Result<Document> read_content(std::string_view content, const JsonReadOptions& options) {
    std::string_view t = utils::trim_white_space(content);
    switch (stored_form(t)) {
        case StoredForm::EditorJson: return read_editor_json_text(t, options);
        case StoredForm::Html: return read_html(t);
        // Plain text, which includes blank content, takes the return after the switch.
        case StoredForm::PlainText: break;
    }
    return read_plain_text(t);
}

}  // namespace olvane::doc
