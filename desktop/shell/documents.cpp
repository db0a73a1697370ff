/*
 * Turns input from outside the window into document paths and restart arguments. A dropped
 * text/uri-list is split into lines, and GLib converts each line to a local path. A launch's
 * arguments go through read_launch, and relative documents are joined to the launch folder. A
 * restart's argument list is filtered by pointer identity against what the toolkit left.
 */
#include "desktop/shell/documents.h"

#include <glib.h>

#include "desktop/shell/command_line.h"

namespace varnel::desktop::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::string uri(line);
    GError* error = nullptr;
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &hostname, &error);
    // Only files of this machine: a drop from a remote file manager names no file we can read.
    const bool local = path && (!hostname || g_strcmp0(hostname, "localhost") == 0);
    if (local) paths.emplace_back(path);
    // The path, the hostname and the error are freed whether or not the line was kept.
    g_free(path);
    g_free(hostname);
    if (error) g_error_free(error);
  }
  return paths;
}

std::vector<std::string> documents_of_launch(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& working_dir) {
  const auto launch = read_launch(arguments);
  if (!launch || launch->action != LaunchAction::Run) return {};
  std::vector<std::string> documents;
  // Each entry is copied into a path so is_absolute can be asked. With working_dir
  // "/home/someone/docs", "march.pdf" becomes "/home/someone/docs/march.pdf".
  for (const std::filesystem::path document : launch->documents)
    documents.push_back(document.is_absolute() ? document.string()
                                               : (working_dir / document).string());
  return documents;
}

std::vector<std::string> restart_arguments(std::span<char* const> given,
                                           std::span<char* const> left) {
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < given.size(); ++i) {
    bool document = false;
    // Compared as pointers, so the value of "--name a.pdf" is kept even when a document has the
    // same text. Index 0, the program path, is skipped in both spans.
    for (std::size_t j = 1; j < left.size() && !document; ++j) document = left[j] == given[i];
    // Null entries are skipped, since no std::string can be built from one.
    if (!document && given[i]) arguments.emplace_back(given[i]);
  }
  return arguments;
}

}  // namespace varnel::desktop::shell
