#include "desktop/shell/app_scheme.h"

#include <fstream>
#include <iterator>

#include "desktop/content_policy.h"
#include "desktop/pages.h"
#include "desktop/ui_bundle.h"

namespace varnel::desktop::shell {
namespace {

constexpr std::string_view kOrigin = "app://localhost";
constexpr std::string_view kAssetPrefix = "/asset/";

SchemeAnswer answer_with(int status) {
  SchemeAnswer answer;
  answer.status = status;
  answer.content_security_policy = kContentSecurityPolicy;
  return answer;
}

SchemeAnswer refuse(std::string why) {
  SchemeAnswer answer = answer_with(404);
  answer.refusal = std::move(why);
  return answer;
}

std::string_view image_type(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".webp") return "image/webp";
  return "application/octet-stream";
}

}  // namespace

SchemeAnswer answer_app_request(std::string_view uri,
                                const std::optional<std::filesystem::path>& pages_root) {
  if (!uri.starts_with(kOrigin)) return refuse("not the program's origin");
  std::string_view path = uri.substr(kOrigin.size());
  // The query and the fragment play no part in what is served.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path[0] != '/') return refuse("not the program's origin");
  if (path.empty() || path == "/") path = "/index.html";

  if (path.starts_with(kAssetPrefix)) {
    if (!pages_root) return refuse("no pages folder");
    // Only the part after "/asset/" is passed on, still encoded. An error from resolve_asset_path
    // becomes the refusal text as it stands.
    auto file = resolve_asset_path(path.substr(kAssetPrefix.size()), *pages_root);
    if (!file) return refuse(file.error());
    std::ifstream in(*file, std::ios::binary);
    if (!in) return refuse("unreadable preview");
    SchemeAnswer answer = answer_with(200);
    answer.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Reading to the end sets eof and fail, which are expected here. Only bad marks a read error.
    if (in.bad()) return refuse("unreadable preview");
    // The type comes from the resolved path and is case-sensitive: "x.PNG" is served as
    // application/octet-stream.
    answer.mime_type = image_type(*file);
    return answer;
  }

  const UiFile* file = ui_file(path);
  if (!file) return refuse("no such file in the interface");
  SchemeAnswer answer = answer_with(200);
  answer.mime_type = file->mime_type;
  answer.bytes = file->bytes;
  return answer;
}

}  // namespace varnel::desktop::shell
