#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "shell/op_requests.h"

namespace olvane::shell {
namespace {

struct StartCase {
    std::string default_path, documents, home, expected;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << '"' << c.default_path << "\" in \"" << c.documents << '"'; }

class SaveDialogStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SaveDialogStart, PutsABareNameIntoTheDocumentsFolder) {
    const auto& c = GetParam();
    EXPECT_EQ(save_dialog_start(c.default_path, c.documents, c.home), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveDialogStart,
                         ::testing::Values(
                             // The page's file name alone: the documents folder, else home.
                             StartCase{"Night_Train.pdf", "/home/w/Documents", "/home/w", "/home/w/Documents/Night_Train.pdf"},
                             StartCase{"Night_Train.pdf", "/home/w/Documents/", "/home/w", "/home/w/Documents/Night_Train.pdf"},
                             StartCase{"Night_Train.pdf", "", "/home/w", "/home/w/Night_Train.pdf"},
                             StartCase{"", "/home/w/Documents", "/home/w", "/home/w/Documents/"},
                             // The last export's folder, as the page passes it, is kept.
                             StartCase{"/srv/out/Night_Train.epub", "/home/w/Documents", "/home/w", "/srv/out/Night_Train.epub"},
                             // Nothing known: the name as it came.
                             StartCase{"Night_Train.pdf", "", "", "Night_Train.pdf"}));

}  // namespace
}  // namespace olvane::shell
