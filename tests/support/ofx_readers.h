// Test support: what the OFX readers need besides the commands themselves: where libofx keeps
// its grammars, the SGML body of a QBO file as OpenSP checks it, and OpenSP's real errors.
// Tests only.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace varnel::testing {

// libofx ships the grammars; the folder name carries its soname.
inline std::filesystem::path libofx_dtd_dir() {
  for (const char* dir : {"/usr/share/libofx7/libofx/dtd", "/usr/share/libofx/libofx/dtd",
                          "/usr/share/libofx/dtd"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "ofx160.dtd")) return dir;
  }
  return {};
}

// The SGML body as OpenSP sees it inside libofx: without the header lines and without the
// proprietary <INTU.BID> element, which is not in the OFX grammar and which libofx strips too.
inline std::string qbo_body(std::string_view qbo) {
  std::istringstream lines{std::string(qbo)};
  std::string line, body;
  bool in_header = true;
  while (std::getline(lines, line)) {
    if (in_header) {
      in_header = !line.empty();
      continue;
    }
    if (line.find("<INTU.BID>") != std::string::npos) continue;
    body += line + "\n";
  }
  return body;
}

// OpenSP errors that are not about bytes outside ASCII. libofx's SGML declaration describes
// only ASCII, so every UTF-8 byte of a description draws "non SGML character", which libofx
// itself ignores; anything else is a real grammar error.
inline std::string grammar_errors(const std::string& onsgmls_output) {
  std::istringstream lines(onsgmls_output);
  std::string line, errors;
  while (std::getline(lines, line)) {
    const auto at = line.find("non SGML character number ");
    if (at != std::string::npos && std::stoi(line.substr(at + 26)) >= 128) continue;
    errors += line + "\n";
  }
  return errors;
}

}  // namespace varnel::testing
