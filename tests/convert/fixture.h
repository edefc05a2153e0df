#pragma once
// The Typst fixtures: inputs and the exact output expected of them.
#include <fstream>
#include <iterator>
#include <string>

namespace olvane::testing {

//! The bytes of tests/fixtures/typst/{name}; empty when missing.
inline std::string typst_fixture(const std::string& name) {
    std::ifstream in(std::string(OLVANE_FIXTURES_DIR) + "/typst/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace olvane::testing
