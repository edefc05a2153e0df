/*
 * Tells image kinds and files pictures under numbered names in the caller's list.
 */
#include "convert/typst_images.h"

namespace olvane::convert {

std::optional<std::string> sniff_image_extension(std::string_view bytes) { return doc::picture_kind(bytes); }

std::string add_picture(const doc::Picture& picture, std::vector<TypstImage>& images) {
    // Numbered before the push: with two images present, the next is "img_3".
    std::string name = "img_" + std::to_string(images.size() + 1) + "." + picture.kind;
    images.push_back({name, picture.bytes});
    return name;
}

}  // namespace olvane::convert
