#include "extract/previews.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "ppocr/image.h"

namespace varnel::extract {

namespace {

// The size of a page without an entry in the page sizes: a US Letter page at scale 1.5.
constexpr std::uint32_t kDefaultPreviewWidth = 918;
constexpr std::uint32_t kDefaultPreviewHeight = 1188;

// Truncates toward zero into an unsigned 32-bit integer: negative and NaN give 0, values beyond
// the range the largest one.
std::uint32_t truncate_to_pixels(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t c = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07, min = 0x10000;
  else return 0;
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// The path as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes.substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& file,
                                            std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::expected<void, std::string> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::filesystem::path preview_file(const std::filesystem::path& folder, std::uint32_t index) {
  // Appended rather than `"p" + std::to_string(...)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap for a literal added in front of a temporary string.
  std::string name = "p";
  name += std::to_string(index);
  name += ".png";
  return folder / name;
}

}  // namespace

nlohmann::json preview_to_json(const PagePreview& preview) {
  return {{"file", preview.file}, {"h", preview.h}, {"index", preview.index}, {"w", preview.w}};
}

std::expected<std::vector<PagePreview>, std::string> render_page_previews(
    std::span<const std::filesystem::path> pdfium_dirs, const std::filesystem::path& path,
    std::uint32_t page_count, std::span<const PageSize> page_sizes,
    const std::filesystem::path& preview_dir) {
  if (auto made = make_folder(preview_dir); !made) return std::unexpected(made.error());
  std::vector<PagePreview> previews;
  for (std::uint32_t index = 0; index < page_count; ++index) {
    auto png = render_pdf_page(pdfium_dirs, path, index, kPreviewScale);
    if (!png) return std::unexpected(png.error());
    const std::filesystem::path file = preview_file(preview_dir, index);
    if (auto written = write_file(file, *png); !written) return std::unexpected(written.error());
    PagePreview preview{index, path_text(file), kDefaultPreviewWidth, kDefaultPreviewHeight};
    if (index < page_sizes.size()) {
      preview.w = truncate_to_pixels(page_sizes[index].width * kPreviewScale);
      preview.h = truncate_to_pixels(page_sizes[index].height * kPreviewScale);
    }
    previews.push_back(std::move(preview));
  }
  return previews;
}

std::optional<PagePreview> image_preview(std::span<const std::uint8_t> png,
                                         const std::filesystem::path& preview_dir) {
  auto image = ppocr::decode_image_as(png, ppocr::ImageFormat::Png);
  if (!image) return std::nullopt;
  if (!make_folder(preview_dir)) return std::nullopt;
  const std::filesystem::path file = preview_file(preview_dir, 0);
  if (!write_file(file, png)) return std::nullopt;
  return PagePreview{0, path_text(file), image->width, image->height};
}

}  // namespace varnel::extract
