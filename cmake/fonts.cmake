# Copies the font faces the PDF engine needs (regular, italic, bold, bold
# italic of every family the layouts and the book settings offer) into
# fonts/ of the build's resource folder. Debian's fonts-* packages and the
# npm font packages of typst-worker/ provide them (scripts/install-deps.sh).
set(_debian /usr/share/fonts)
set(_npm ${CMAKE_SOURCE_DIR}/typst-worker/node_modules/@expo-google-fonts)
set(OLVANE_FONT_FILES
  ${_debian}/truetype/cardo/Cardo104s.ttf
  ${_debian}/truetype/cardo/Cardoi99.ttf
  ${_debian}/truetype/cardo/Cardob101.ttf
  ${_debian}/opentype/comic-neue/ComicNeue-Regular.otf
  ${_debian}/opentype/comic-neue/ComicNeue-Italic.otf
  ${_debian}/opentype/comic-neue/ComicNeue-Bold.otf
  ${_debian}/opentype/comic-neue/ComicNeue-BoldItalic.otf
  ${_debian}/opentype/inter/Inter-Regular.otf
  ${_debian}/opentype/inter/Inter-Italic.otf
  ${_debian}/opentype/inter/Inter-Bold.otf
  ${_debian}/opentype/inter/Inter-BoldItalic.otf
  ${_debian}/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
  ${_debian}/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf
  ${_debian}/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf
  ${_debian}/truetype/roboto/unhinted/RobotoTTF/Roboto-BoldItalic.ttf
  ${_debian}/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
  ${_debian}/truetype/jetbrains-mono/JetBrainsMono-Italic.ttf
  ${_debian}/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf
  ${_debian}/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf)
# Liberation: Arial, Helvetica and Times New Roman print in the family drawn
# to their metrics, and each kind's fallback for glyphs a family lacks.
foreach(kind Serif Sans Mono)
  foreach(face Regular Italic Bold BoldItalic)
    list(APPEND OLVANE_FONT_FILES ${_debian}/truetype/liberation2/Liberation${kind}-${face}.ttf)
  endforeach()
endforeach()
# CJK, serif and sans: collections the engine reads face by face from the file.
foreach(kind Serif Sans)
  foreach(face Regular Bold)
    list(APPEND OLVANE_FONT_FILES ${_debian}/opentype/noto/Noto${kind}CJK-${face}.ttc)
  endforeach()
endforeach()
# The other scripts of widely written languages (fonts-noto-core), regular and
# bold: a serif and a sans face where Noto draws both, so each kind of book
# finds its own; Oriya and Thaana only in sans, Tibetan only in serif.
set(_noto ${_debian}/truetype/noto)
foreach(script Hebrew Devanagari Bengali Gurmukhi Gujarati Tamil Telugu Kannada Malayalam Sinhala
               Thai Lao Khmer Myanmar Ethiopic Georgian Armenian)
  foreach(kind Serif Sans)
    foreach(face Regular Bold)
      list(APPEND OLVANE_FONT_FILES ${_noto}/Noto${kind}${script}-${face}.ttf)
    endforeach()
  endforeach()
endforeach()
foreach(face Regular Bold)
  list(APPEND OLVANE_FONT_FILES ${_noto}/NotoNaskhArabic-${face}.ttf ${_noto}/NotoSansArabic-${face}.ttf
       ${_noto}/NotoSansOriya-${face}.ttf ${_noto}/NotoSansThaana-${face}.ttf ${_noto}/NotoSerifTibetan-${face}.ttf)
endforeach()
# Debian's serif Myanmar bold calls itself regular (weight 400), so the engine
# could take it for the regular face: that face alone is shipped.
list(REMOVE_ITEM OLVANE_FONT_FILES ${_noto}/NotoSerifMyanmar-Bold.ttf)
# Emoji in one face drawn in outlines (npm: Google's monochrome Noto Emoji):
# they print in the text's colour, as a print service takes them, where a
# bitmap colour face would put RGB pictures on the page.
list(APPEND OLVANE_FONT_FILES ${_npm}/noto-emoji/400Regular/NotoEmoji_400Regular.ttf)
# npm package, file stem; faces the family lacks are simply absent.
# EB Garamond comes from npm too: Debian's bold lacks the en dash and the
# typographic apostrophe, so bold headings would fall back to another family.
set(_npm_families
  eb-garamond:EBGaramond crimson-pro:CrimsonPro lora:Lora libre-baskerville:LibreBaskerville
  libre-caslon-text:LibreCaslonText montserrat:Montserrat oswald:Oswald
  playfair-display:PlayfairDisplay raleway:Raleway fredoka:Fredoka)
foreach(entry ${_npm_families})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 package)
  list(GET parts 1 stem)
  foreach(face 400Regular 400Regular_Italic 700Bold 700Bold_Italic)
    set(file ${_npm}/${package}/${face}/${stem}_${face}.ttf)
    if(EXISTS ${file} OR NOT EXISTS ${_npm}/${package})
      list(APPEND OLVANE_FONT_FILES ${file})
    endif()
  endforeach()
endforeach()

set(_fonts_dir ${OLVANE_BUILD_RESOURCE_DIR}/fonts)
set(_present)
foreach(file ${OLVANE_FONT_FILES})
  if(NOT EXISTS ${file})
    message(WARNING "Font file missing (run scripts/install-deps.sh): ${file}")
  else()
    list(APPEND _present ${file})
  endif()
endforeach()

set(_stamp ${CMAKE_BINARY_DIR}/generated/fonts.stamp)
add_custom_command(
  OUTPUT ${_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_fonts_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_fonts_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${_present} ${_fonts_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
  DEPENDS ${_present} ${CMAKE_SOURCE_DIR}/cmake/fonts.cmake
  COMMENT "Copying the PDF fonts into the resource folder")
add_custom_target(olvane_fonts ALL DEPENDS ${_stamp})
