/*
 * Parses the launch arguments in one pass and supplies the fixed help and version texts.
 * read_launch skips the program path and collects documents. It stops at the first --help or
 * --version and fails on any other dash argument, until "--" closes the options.
 */
#include "desktop/shell/command_line.h"

#include "desktop/setup.h"

namespace varnel::desktop::shell {

std::expected<Launch, std::string> read_launch(const std::vector<std::string>& arguments) {
  Launch launch;
  bool options = true;
  // Index 0 is the program path. An empty list skips the loop and yields a plain Run.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options && argument.starts_with('-')) {
      if (argument == "--") {
        options = false;
      } else if (argument == "--help" || argument == "--version") {
        // This returns a fresh Launch: documents read earlier are dropped, and later arguments,
        // bad ones included, are never examined.
        return Launch{argument == "--help" ? LaunchAction::Help : LaunchAction::Version, {}};
      } else {
        return std::unexpected("unknown option '" + argument + "'");
      }
    } else if (!argument.empty()) {
      // Documents are kept in the order given; "-x" counts as one only after "--".
      launch.documents.push_back(argument);
    }
  }
  return launch;
}

std::string_view usage_text() {
  return "Usage: varnel-desktop-app [--] [DOCUMENT...]\n"
         "       varnel-desktop-app --help | --version\n"
         "\n"
         "Corvalent Varnel reads bank statements, invoices and receipts (PDF, PNG, JPEG, WebP,\n"
         "BMP) into checked transaction tables. The documents named are queued for reading;\n"
         "while the program runs, a second start hands them to its window.\n"
         "\n"
         "  --help     print this text and exit\n"
         "  --version  print the program's name and version and exit\n"
         "  --         end the options: every later argument names a document, also one that\n"
         "             starts with \"-\" (or give that one as ./-name)\n"
         "\n"
         "The GTK toolkit's options (such as --display) are taken too. More in\n"
         "varnel-desktop-app(1).\n";
}

std::string version_text() {
  return std::string("varnel-desktop-app (Corvalent Varnel) ") + kAppVersion + "\n";
}

}  // namespace varnel::desktop::shell
