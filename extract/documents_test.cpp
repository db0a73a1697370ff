// The committed PDF test documents are what tests/documents/make_pdfs.py makes, byte for byte,
// so the script stays the true description of every fixture. Skipped where Debian's python with
// reportlab is missing (the other tests read the committed files and never need it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::filesystem::path kDocuments = std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/documents";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(TestDocuments, AreReproducedByTheirScript) {
  if (std::system("/usr/bin/python3 -c 'import reportlab, img2pdf' 2>/dev/null") != 0 ||
      std::system("qpdf --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-reportlab, img2pdf or qpdf missing";
  const auto out = std::filesystem::path(VARNEL_BINARY_DIR) / "generated-documents";
  std::filesystem::remove_all(out);
  const std::string command =
      "/usr/bin/python3 '" + (kDocuments / "make_pdfs.py").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto committed = kDocuments / entry.path().filename();
    ASSERT_TRUE(std::filesystem::exists(committed)) << "not committed";
    EXPECT_TRUE(read_text(entry.path()) == read_text(committed)) << "differs from the script's output";
    ++compared;
  }
  EXPECT_GE(compared, 12u);
  std::filesystem::remove_all(out);
}

}  // namespace
