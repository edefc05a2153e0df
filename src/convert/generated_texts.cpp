#include "convert/generated_texts.h"

#include <cctype>
#include <utility>

namespace olvane::convert {

std::string_view all_rights_reserved(std::string_view language) {
    std::string lang;
    for (char c : language.substr(0, language.find_first_of("-_")))
        lang.push_back(char(std::tolower(static_cast<unsigned char>(c))));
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
    for (const auto& [code, text] : kTexts)
        if (code == lang) return text;
    return "All rights reserved.";
}

std::string default_rights(std::string_view author, std::string_view language) {
    return "Copyright \u00a9 " + std::string(author) + ". " + std::string(all_rights_reserved(language));
}

}  // namespace olvane::convert
