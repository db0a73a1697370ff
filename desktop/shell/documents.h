// Documents that reach the window from outside the page: files dropped on it (a text/uri-list)
// and the arguments of a launch (the program's own, or a later launch's hand-over).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop::shell {

// The local paths of a text/uri-list (lines separated by CR LF or LF, "#" lines are comments),
// in order. Entries that are not local file URIs (http:, a file URI naming another host,
// malformed escapes) are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The documents named by a launch's arguments (the program path first, then one document per
// argument), relative ones taken from `working_dir`, the launch's working folder. Empty
// arguments are left out.
std::vector<std::string> documents_of_launch(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& working_dir);

}  // namespace varnel::desktop::shell
