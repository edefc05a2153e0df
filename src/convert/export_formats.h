#pragma once
//! What every part of the program asks of the formats it writes: the commands
//! that offer each, its file extension, the texts that name it. The rows are
//! the writer table's (`export_writers()` in export_job.h), in its order; this
//! header carries only their description, so the menu and the commands read it
//! without the writers.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::convert {

//! Where a format is offered.
enum class ExportOffer : unsigned {
    Book = 1,     //!< the whole book as it stands (`export_book`, the File menu's format items)
    Chapter = 2,  //!< one chapter (`export_chapter`)
    Section = 4,  //!< one section on its own (`export_document`)
    Preset = 8,   //!< the book laid out by a preset or its own layout (`export_with_preset`, `export_full_book`)
};

constexpr unsigned operator|(ExportOffer a, ExportOffer b) { return unsigned(a) | unsigned(b); }
constexpr unsigned operator|(unsigned a, ExportOffer b) { return a | unsigned(b); }

//! Every scope at once.
inline constexpr unsigned kEveryScope = ExportOffer::Book | ExportOffer::Chapter | ExportOffer::Section | ExportOffer::Preset;

struct ExportFormat {
    std::string_view format;     //!< as the commands name it
    std::string_view extension;  //!< of a file name made for it, without its point
    //! The catalogue key of its File-menu item's label; the item's id is "file." plus the key's last two parts.
    std::string_view label_key;
    std::string_view label;        //!< that label in English, the native menu's own
    std::string_view filter_name;  //!< the save dialog's name of its files
    //! The name Pandoc writes it under for the whole-book export; empty: the program writes that file itself.
    std::string_view pandoc_target;
    unsigned scopes = 0;  //!< `ExportOffer` bits
    //! Sets pages of a trim size: a preset without one (an e-book's) cannot lay it out.
    bool paged = false;

    bool offered(ExportOffer scope) const { return (scopes & unsigned(scope)) != 0; }
    //! The id of its File-menu item ("file.export.pdf").
    std::string menu_id() const { return "file.export." + std::string(format); }
};

//! Every format the program writes, in the writer table's order.
std::span<const ExportFormat> export_formats();
//! The row of `format`; none when the program writes no such format.
const ExportFormat* find_format(std::string_view format);
//! Whether `scope` offers `format`.
bool offers(ExportOffer scope, std::string_view format);
//! The formats `scope` offers, in table order.
std::vector<std::string_view> formats_offered(ExportOffer scope);
//! Those formats joined by `separator` ("pdf, epub, …").
std::string format_list(ExportOffer scope, std::string_view separator = ", ");

}  // namespace olvane::convert
