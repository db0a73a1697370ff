// The committed sample statement and end-to-end test documents are what their scripts make,
// byte for byte, so the scripts stay the true description of them. Skipped where Debian's
// python with reportlab, or pdftoppm, is missing (the other tests read the committed files).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VARNEL_SOURCE_DIR;

// Bytes are read unchanged in binary mode, so the comparisons below are exact, byte for byte.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Both checks must exit with 0: python must import all three modules, and pdftoppm must answer its
// version query. Their output is discarded.
bool tools_present() {
  return std::system("/usr/bin/python3 -c 'import reportlab, img2pdf, PIL' 2>/dev/null") == 0 &&
         std::system("pdftoppm -v >/dev/null 2>&1") == 0;
}

// The script gets the output path as its only argument. Both paths are single-quoted so that
// spaces in them survive the shell.
std::string run_script(const fs::path& script, const fs::path& out) {
  return "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "' >/dev/null";
}

TEST(SampleStatement, IsReproducedByItsScript) {
  if (!tools_present()) GTEST_SKIP() << "python3-reportlab, python3-pil, img2pdf or pdftoppm missing";
  const fs::path out = fs::path(VARNEL_BINARY_DIR) / "generated-sample-statement.pdf";
  // Removed first so the comparison can only see what this run wrote.
  fs::remove(out);
  const std::string command = run_script(kSource / "scripts/make_sample_statement.py", out);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(read_text(out) == read_text(kSource / "resources/sample-statement.pdf"))
      << "resources/sample-statement.pdf differs from the script's output";
  fs::remove(out);
}

TEST(EndToEndDocuments, AreReproducedByTheirScript) {
  if (!tools_present()) GTEST_SKIP() << "python3-reportlab, python3-pil, img2pdf or pdftoppm missing";
  const fs::path documents = kSource / "tests/extract";
  const fs::path out = fs::path(VARNEL_BINARY_DIR) / "generated-extract-documents";
  // Emptied first so the loop visits and counts only the files this run made.
  fs::remove_all(out);
  const std::string command = run_script(documents / "make_documents.py", out);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::size_t compared = 0;
  // Every generated file must have a committed file of the same name with identical bytes.
  for (const auto& entry : fs::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().filename().string());
    const fs::path committed = documents / entry.path().filename();
    ASSERT_TRUE(fs::exists(committed)) << "not committed";
    EXPECT_TRUE(read_text(entry.path()) == read_text(committed)) << "differs from the script's output";
    ++compared;
  }
  // The script must make exactly 16 documents.
  EXPECT_EQ(compared, 16u);
  fs::remove_all(out);
}

}  // namespace
