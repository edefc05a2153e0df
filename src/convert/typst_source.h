#pragma once
//! A Typst document ready to compile: the main source and the in-memory image
//! files it names ("img_{n}.{ext}").
#include <string>
#include <vector>

namespace olvane::convert {

struct TypstImage {
    std::string name;   //!< file name the source refers to, e.g. "img_0.png"
    std::string bytes;  //!< the decoded file
};

struct TypstSource {
    std::string main;
    std::vector<TypstImage> images;
};

}  // namespace olvane::convert
