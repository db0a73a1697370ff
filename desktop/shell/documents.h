// Documents that reach the window from outside the page: files dropped on it (a text/uri-list)
// and the arguments of a launch (the program's own, or a later launch's hand-over).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop::shell {

// The local paths of a text/uri-list (lines separated by CR LF or LF, "#" lines are comments),
// in order. Entries that are not local file URIs (http:, a file URI naming another host,
// malformed escapes) are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The documents named by a launch's arguments (the program path first, read as read_launch
// reads them: an argument that starts with "-" names a document only after "--"), relative ones
// taken from `working_dir`, the launch's working folder. Empty arguments are left out, and a
// launch whose arguments read_launch refuses, or that asks for help or the version, names none.
std::vector<std::string> documents_of_launch(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& working_dir);

// What a restart passes on to the new program: the launch's arguments (`given`, the program's
// path first, as main received them) without the program's path and without the documents, which
// this run has queued already. The documents are what the toolkit left (`left`, argv after
// gtk_init), told apart by address, not by text: "--name a.pdf" names the window, not a document.
std::vector<std::string> restart_arguments(std::span<char* const> given,
                                           std::span<char* const> left);

}  // namespace varnel::desktop::shell
