#include "desktop/pages.h"

#include <system_error>
#include <utility>
#include <vector>

#include "desktop/settings.h"
#include "platform/folder.h"
#include "platform/private_files.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `inner` is `folder` itself or lies below it, compared component by component (so
// "/pages-old" is not inside "/pages").
bool lies_inside(const fs::path& inner, const fs::path& folder) {
  auto left = inner.begin();
  for (auto right = folder.begin(); right != folder.end(); ++right, ++left) {
    if (right->empty()) continue;  // a trailing separator
    if (left == inner.end() || *left != *right) return false;
  }
  return true;
}

bool is_job_id(const std::string& name) {
  return !name.empty() &&
         name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::expected<platform::OwnFolder, std::string> make_previews_folder(const fs::path& pages_root) {
  auto made = platform::create_private_folders(pages_root);
  if (!made) return std::unexpected(pages_root.string() + ": " + made.error());
  auto folder = platform::OwnFolder::create(pages_root);
  if (!folder) return std::unexpected(pages_root.string() + ": " + folder.error());
  return std::move(*folder);
}

void remove_earlier_previews(const fs::path& pages_root) {
  // A link, or a folder another user owns or may write to, is not ours to clean.
  if (!platform::is_private_folder(pages_root)) return;
  std::error_code error;
  fs::permissions(pages_root, fs::perms::owner_all, fs::perm_options::replace, error);
  platform::remove_abandoned_folders(pages_root);
  // Listed first, removed after: a folder read while it changes may skip names.
  std::vector<fs::path> jobs;
  for (fs::directory_iterator entry(pages_root, error), end; !error && entry != end;
       entry.increment(error)) {
    if (is_job_id(entry->path().filename().string())) jobs.push_back(entry->path());
  }
  for (const fs::path& job : jobs) {
    std::error_code ignored;
    fs::remove_all(job, ignored);  // a link goes as a link
  }
}

fs::path job_preview_dir(const platform::OwnFolder& previews, std::uint64_t job_id) {
  return previews.path() / std::to_string(job_id);
}

void clear_job_previews(const platform::OwnFolder& previews, std::uint64_t job_id) {
  // What stays is overwritten by name or left beside the new pages; nothing better to do.
  (void)previews.remove_entry(std::to_string(job_id));
}

std::optional<fs::path> pages_dir() {
  auto local = app_local_data_dir();
  if (!local) return std::nullopt;
  return *local / "pages";
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

std::expected<fs::path, std::string> resolve_asset_path(std::string_view encoded,
                                                        const fs::path& pages_root) {
  auto decoded = percent_decode(encoded);
  if (!decoded) return std::unexpected("bad percent escape in the asset path");
  if (decoded->find('\0') != std::string::npos)
    return std::unexpected("NUL in the asset path");
  const fs::path requested(*decoded);
  if (!requested.is_absolute()) return std::unexpected("the asset path is not absolute");
  for (const fs::path& part : requested)
    if (part == "." || part == "..") return std::unexpected("dot segment in the asset path");

  std::error_code error;
  const fs::path root = fs::canonical(pages_root, error);
  if (error) return std::unexpected("no pages folder: " + error.message());
  // The name as asked must already lie in the folder, and so must what it really is, links
  // resolved: a link planted in the folder cannot lead out of it.
  if (!lies_inside(requested.lexically_normal(), pages_root.lexically_normal()) &&
      !lies_inside(requested.lexically_normal(), root))
    return std::unexpected("outside the pages folder");
  const fs::path real = fs::canonical(requested, error);
  if (error) return std::unexpected("no such file: " + error.message());
  if (!lies_inside(real, root)) return std::unexpected("leads outside the pages folder");
  if (!fs::is_regular_file(real, error)) return std::unexpected("not a file");
  return real;
}

}  // namespace varnel::desktop
