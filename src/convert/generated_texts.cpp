/*
 * Looks up short fixed texts by language: labels for front-matter pages and covers, the line that
 * stands in for a contents list, and the rights statement. A lookup first cuts the language tag
 * down to its primary subtag, then walks a small table and falls back to English when no row
 * matches. The tables cover different languages, so one tag can find a translated contents line
 * and yet English labels, as "ja" does. The views handed out point at string literals and stay
 * valid for the whole run, while default_rights builds a new string.
 */
#include "convert/generated_texts.h"

#include <cctype>
#include <optional>
#include <utility>

#include "utils/white_space.h"

namespace olvane::convert {

namespace {

// The primary language subtag, lower case: "fr-CA" gives "fr".
std::string primary_language(std::string_view language) {
    std::string lang;
    // Without a separator find_first_of gives npos and substr takes the whole tag: "pt_BR" gives
    // "pt", "DE" gives "de", and an empty tag gives an empty string that matches no row. The cast
    // keeps a byte above 127 from reaching std::tolower as a negative value, which is undefined.
    for (char c : language.substr(0, language.find_first_of("-_")))
        lang.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return lang;
}

// The code must be a lower-case primary subtag, since it is compared as it stands with what
// primary_language returns.
struct ContentsTexts {
    std::string_view code, rtf, html;
};

// English has no row here; the two placeholder functions supply it when the search finds nothing.
constexpr ContentsTexts kContents[] = {
    {"ar", "[\u062c\u062f\u0648\u0644 \u0627\u0644\u0645\u062d\u062a\u0648\u064a\u0627\u062a \u2014 "
           "\u0627\u0646\u0638\u0631 \u0639\u0646\u0627\u0648\u064a\u0646 \u0627\u0644\u0623\u0642\u0633\u0627\u0645]",
     "\u0627\u0646\u0638\u0631 \u0639\u0646\u0627\u0648\u064a\u0646 \u0627\u0644\u0623\u0642\u0633\u0627\u0645 "
     "\u0623\u062f\u0646\u0627\u0647."},
    {"de", "[Inhaltsverzeichnis \u2014 siehe die Abschnitts\u00fcberschriften]",
     "Siehe die Abschnitts\u00fcberschriften unten."},
    {"es", "[\u00cdndice \u2014 v\u00e9anse los t\u00edtulos de las secciones]",
     "V\u00e9anse los t\u00edtulos de las secciones m\u00e1s abajo."},
    {"fr", "[Table des mati\u00e8res \u2014 voir les titres des sections]", "Voir les titres des sections ci-dessous."},
    {"it", "[Indice \u2014 vedere i titoli delle sezioni]", "Vedere i titoli delle sezioni qui sotto."},
    {"ja", "[\u76ee\u6b21 \u2014 \u5404\u7bc0\u306e\u898b\u51fa\u3057\u3092\u53c2\u7167]",
     "\u4ee5\u4e0b\u306e\u5404\u7bc0\u306e\u898b\u51fa\u3057\u3092\u53c2\u7167\u3057\u3066\u304f\u3060\u3055\u3044\u3002"},
    {"pl", "[Spis tre\u015bci \u2014 zob. nag\u0142\u00f3wki sekcji]", "Zob. nag\u0142\u00f3wki sekcji poni\u017cej."},
    {"pt", "[Sum\u00e1rio \u2014 ver os t\u00edtulos das sec\u00e7\u00f5es]",
     "Ver os t\u00edtulos das sec\u00e7\u00f5es abaixo."},
    {"tr", "[\u0130\u00e7indekiler \u2014 b\u00f6l\u00fcm ba\u015fl\u0131klar\u0131na bak\u0131n]",
     "A\u015fa\u011f\u0131daki b\u00f6l\u00fcm ba\u015fl\u0131klar\u0131na bak\u0131n."},
    {"zh", "[\u76ee\u5f55 \u2014 \u89c1\u5404\u8282\u6807\u9898]", "\u89c1\u4e0b\u65b9\u5404\u8282\u6807\u9898\u3002"},
};

// Null means "no translation", so each caller can pick the English text of its own format.
const ContentsTexts* contents_texts(std::string_view language) {
    const std::string lang = primary_language(language);
    for (const auto& t : kContents)
        if (t.code == lang) return &t;
    return nullptr;
}


// The labels of the program's own pages, as the interface names them in
// each of its languages: the front-matter kinds in `kLabelKinds` order,
// then the front cover (as e-books name it), the back cover and the word
// for a page without a title. English first.
constexpr std::string_view kLabelKinds[] = {"half_title", "title_page", "copyright", "reviews",
                                            "dedication", "epigraph",   "toc",       "foreword",
                                            "preface",    "acknowledgements", "prologue", "introduction"};
// The kinds of kLabelKinds take places 0 to 11 and these follow them. Adding a kind moves all
// three up by one, lengthens the array in Labels and needs a text at the same place in every row
// of kLabels.
constexpr std::size_t kFrontCoverLabel = 12, kBackCoverLabel = 13, kUntitledLabel = 14;

// A row with fewer than 15 texts still compiles and ends in empty views, and a text left out in
// the middle puts the later labels under the wrong kinds, so check the count when editing a row.
struct Labels {
    std::string_view code;
    std::string_view labels[15];
};

// English must stay the first row: labels_of falls back to it and is_front_matter_label compares
// with it.
constexpr Labels kLabels[] = {
    {"en",
     {"Half Title", "Title Page", "Copyright", "Reviews", "Dedication", "Epigraph", "Table of Contents", "Foreword", "Preface", "Acknowledgements", "Prologue", "Introduction", "Cover", "Back Cover", "Untitled"}},
    {"de",
     {"Schmutztitel", "Titelseite", "Impressum", "Rezensionen", "Widmung", "Motto", "Inhaltsverzeichnis", "Geleitwort", "Vorwort", "Danksagung", "Prolog", "Einleitung", "Cover", "R\u00fcckseite", "Unbenannt"}},
    {"es",
     {"Portadilla", "Portada", "P\u00e1gina de cr\u00e9ditos", "Rese\u00f1as", "Dedicatoria", "Ep\u00edgrafe", "\u00cdndice", "Presentaci\u00f3n", "Prefacio", "Agradecimientos", "Pr\u00f3logo", "Introducci\u00f3n", "Cubierta", "Contracubierta", "Sin t\u00edtulo"}},
    {"fr",
     {"Faux-titre", "Page de titre", "Copyright", "Critiques", "D\u00e9dicace", "\u00c9pigraphe", "Table des mati\u00e8res", "Avant-propos", "Pr\u00e9face", "Remerciements", "Prologue", "Introduction", "Couverture", "Quatri\u00e8me de couverture", "Sans titre"}},
    {"it",
     {"Occhiello", "Frontespizio", "Copyright", "Recensioni", "Dedica", "Epigrafe", "Indice", "Premessa", "Prefazione", "Ringraziamenti", "Prologo", "Introduzione", "Copertina", "Quarta di copertina", "Senza titolo"}},
    {"pl",
     {"Przedtytu\u0142", "Strona tytu\u0142owa", "Prawa autorskie", "Recenzje", "Dedykacja", "Motto", "Spis tre\u015bci", "S\u0142owo wst\u0119pne", "Przedmowa", "Podzi\u0119kowania", "Prolog", "Wst\u0119p", "Ok\u0142adka", "Tylna ok\u0142adka", "Bez tytu\u0142u"}},
    {"pt",
     {"Falsa folha de rosto", "Folha de rosto", "Direitos autorais", "Resenhas", "Dedicat\u00f3ria", "Ep\u00edgrafe", "Sum\u00e1rio", "Apresenta\u00e7\u00e3o", "Pref\u00e1cio", "Agradecimentos", "Pr\u00f3logo", "Introdu\u00e7\u00e3o", "Capa", "Contracapa", "Sem t\u00edtulo"}},
    {"tr",
     {"Yar\u0131m Ba\u015fl\u0131k", "Ba\u015fl\u0131k Sayfas\u0131", "Telif Hakk\u0131", "De\u011ferlendirmeler", "\u0130thaf", "Epigraf", "\u0130\u00e7indekiler", "Sunu\u015f", "\u00d6ns\u00f6z", "Te\u015fekk\u00fcr", "Giri\u015f B\u00f6l\u00fcm\u00fc", "Giri\u015f", "Kapak", "Arka Kapak", "Ads\u0131z"}},
};

const Labels& labels_of(std::string_view language) {
    const std::string lang = primary_language(language);
    for (const auto& l : kLabels)
        if (l.code == lang) return l;
    return kLabels[0];
}

// The index found is also the column to read in a kLabels row. The match is exact, so "Toc" is
// unknown.
std::optional<std::size_t> kind_index(std::string_view kind) {
    for (std::size_t i = 0; i < std::size(kLabelKinds); ++i)
        if (kLabelKinds[i] == kind) return i;
    return std::nullopt;
}

}  // namespace

// An empty result means an unknown kind, not a language without labels. For "toc" and "fr-CA" the
// index is 6 and the row "fr", which gives "Table des matières".
std::optional<std::string_view> front_matter_label(std::string_view kind, std::string_view language) {
    const auto i = kind_index(kind);
    if (!i) return std::nullopt;
    return labels_of(language).labels[*i];
}

// Spaces around the title are ignored but case counts: " Title Page " matches "title_page", "title
// page" does not. An unknown kind gives false before the index is used.
bool is_front_matter_label(std::string_view title, std::string_view kind) {
    const auto i = kind_index(kind);
    return i && kLabels[0].labels[*i] == utils::trim_white_space(title);
}

std::string_view front_cover_label(std::string_view language) { return labels_of(language).labels[kFrontCoverLabel]; }
std::string_view back_cover_label(std::string_view language) { return labels_of(language).labels[kBackCoverLabel]; }
std::string_view untitled_label(std::string_view language) { return labels_of(language).labels[kUntitledLabel]; }

// The text holds plain characters and no RTF escapes, so the writer that embeds it has to encode
// the dash and the accented letters.
std::string_view contents_placeholder_rtf(std::string_view language) {
    const auto* t = contents_texts(language);
    return t ? t->rtf : "[Table of contents \u2014 see section headings]";
}

// Plain text too, to be escaped by the caller before it goes between tags.
std::string_view contents_placeholder_html(std::string_view language) {
    const auto* t = contents_texts(language);
    return t ? t->html : "See section headings below.";
}

std::string_view all_rights_reserved(std::string_view language) {
    const std::string lang = primary_language(language);
    static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
        {"ar", "\u062c\u0645\u064a\u0639 \u0627\u0644\u062d\u0642\u0648\u0642 \u0645\u062d\u0641\u0648\u0638\u0629."},
        {"de", "Alle Rechte vorbehalten."},
        {"es", "Todos los derechos reservados."},
        {"fr", "Tous droits r\u00e9serv\u00e9s."},
        {"it", "Tutti i diritti riservati."},
        {"ja", "\u7121\u65ad\u8907\u5199\u30fb\u8ee2\u8f09\u3092\u7981\u3058\u307e\u3059\u3002"},
        {"pl", "Wszelkie prawa zastrze\u017cone."},
        {"pt", "Todos os direitos reservados."},
        {"tr", "T\u00fcm haklar\u0131 sakl\u0131d\u0131r."},
        {"zh", "\u4fdd\u7559\u6240\u6709\u6743\u5229\u3002"},
    };
    // "en" has no row and takes the same way out as an unknown language, to the line after the
    // loop.
    for (const auto& [code, text] : kTexts)
        if (code == lang) return text;
    return "All rights reserved.";
}

std::string default_rights(std::string_view author, std::string_view language) {
    return "Copyright \u00a9 " + std::string(author) + ". " + std::string(all_rights_reserved(language));
}

}  // namespace olvane::convert
