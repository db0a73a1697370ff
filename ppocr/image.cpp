#include "ppocr/image.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/memory.h"
#include "varnel-core/try.h"

namespace varnel::ppocr {

RgbImage RgbImage::black(std::uint32_t width, std::uint32_t height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t{width} * height * 3, 0);
  return image;
}

RgbImage RgbImage::unfilled(std::uint32_t width, std::uint32_t height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 3);
  return image;
}

namespace {

std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxImagePixels)
    return std::unexpected("image too large: " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels");
  return {};
}

// Allocates the pixels of a decoded image; a failed allocation is an error, not an abort.
std::expected<RgbImage, std::string> allocate(std::uint32_t width, std::uint32_t height) {
  if (auto fits = check_size(width, height); !fits) return std::unexpected(fits.error());
  try {
    return RgbImage::unfilled(width, height);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory for a " + std::to_string(width) + "x" +
                           std::to_string(height) + " image");
  }
}

// ---- PNG -------------------------------------------------------------------------------------
// libpng reports errors by longjmp. The functions that call setjmp hold no object with a
// destructor, so the jump skips none; everything they fill belongs to their caller.

// What the decoder reads between two hand-backs of the bytes it has read (see discardable).
constexpr std::size_t kDiscardStep = std::size_t{1} << 20;

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  char message[200] = {};
  // The same bytes, when the caller is done with them once decoded: what has been read goes
  // back to the system in steps of kDiscardStep.
  std::uint8_t* discardable = nullptr;
  std::size_t discarded = 0;
};

void png_error_to_message(png_structp png, png_const_charp text) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_from_span(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->offset) png_error(png, "file is truncated");
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  if (source->discardable && source->offset - source->discarded >= kDiscardStep) {
    platform::discard_pages({source->discardable + source->discarded,
                             source->offset - source->discarded});
    source->discarded = source->offset;
  }
}

// Reads the header up to the image size; returns false after an error. Nothing is allocated for
// rows yet: libpng does that when the conversions are set up (png_set_rgb8).
bool png_read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Sets the conversions to 8-bit RGB; returns false after an error. libpng allocates its row
// buffers here, so the size must have been checked before.
bool png_set_rgb8(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8)
    png_error(png, "unsupported pixel layout");
  return true;
}

// Deflate cannot expand data more than 1032 times (a 258-byte match costs at least two bits), so
// a file smaller than its rows' bytes over that factor cannot hold them: refusing it here keeps a
// few bytes that claim a huge image from costing libpng's row buffers.
bool png_can_hold_rows(png_structp png, png_infop info, std::size_t file_size) {
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  const std::uint64_t bits_per_pixel =
      std::uint64_t{png_get_bit_depth(png, info)} * png_get_channels(png, info);
  const std::uint64_t row_bytes = (png_get_image_width(png, info) * bits_per_pixel + 7) / 8;
  const std::uint64_t image_bytes = png_get_image_height(png, info) * (row_bytes + 1);
  return image_bytes / kMaxDeflateRatio <= file_size;
}

bool png_read_pixels(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                                std::uint8_t* discardable) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return std::unexpected("not a PNG image");
  PngSource source{bytes};
  source.discardable = discardable;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_error_to_message,
                             png_ignore_warning);
  if (!png) return std::unexpected("out of memory");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
  } cleanup{&png, &info};
  if (!info) return std::unexpected("out of memory");
  png_set_read_fn(png, &source, png_read_from_span);
  // Our own pixel limit applies; libpng's default per-side limit would refuse wide page strips.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);

  if (!png_read_header(png, info)) return std::unexpected(source.message);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  TRY(check_size(width, height));
  if (!png_can_hold_rows(png, info, bytes.size())) return std::unexpected("file is truncated");
  if (!png_set_rgb8(png, info)) return std::unexpected(source.message);
  RgbImage image = TRY(allocate(width, height));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.row(y);
  if (!png_read_pixels(png, rows.data())) return std::unexpected(source.message);
  return image;
}

struct PngSink {
  std::vector<std::uint8_t>* out;
  char message[200] = {};
};

void png_write_to_vector(png_structp png, png_bytep data, std::size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + count);
}

void png_flush_nothing(png_structp) {}

void png_error_to_sink(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

bool png_write_all(png_structp png, png_infop info, const RgbImage& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_error_to_message(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the data ends early and fills the missing blocks with grey, which
// would send a page with rows missing on to recognition: those warnings are errors here. Other
// warnings (stray bytes before a marker, say) leave every pixel decoded and are let pass.
void jpeg_refuse_missing_data(j_common_ptr info, int level) {
  if (level != -1) return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) jpeg_error_to_message(info);
}

// Creating the decompressor can fail too (out of memory), so it gets its own jump target.
bool jpeg_create(jpeg_decompress_struct* info, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  return true;
}

bool jpeg_read_header_rgb(jpeg_decompress_struct* info, JpegErrors* errors,
                          std::span<const std::uint8_t> bytes) {
  if (setjmp(errors->jump)) return false;
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  // libjpeg converts CMYK to nothing else; YCCK it turns into CMYK, and the rest is ours.
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

// Starts decompression. A progressive file is read to its end here, so a truncated one fails
// before the caller allocates its pixels.
bool jpeg_start(jpeg_decompress_struct* info, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(info);
  const int want = info->out_color_space == JCS_CMYK ? 4 : 3;
  if (info->output_components != want) {
    std::snprintf(errors->message, sizeof errors->message, "unsupported pixel layout");
    return false;
  }
  return true;
}

// C, M, Y, K to R, G, B by the usual naive formula (ink times the complement of black). Adobe's
// writers store the samples inverted, which is what their APP14 marker tells.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width,
                     bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

bool jpeg_read_pixels(jpeg_decompress_struct* info, JpegErrors* errors, RgbImage* image,
                      std::uint8_t* cmyk_row) {
  if (setjmp(errors->jump)) return false;
  while (info->output_scanline < info->output_height) {
    std::uint8_t* target = image->row(info->output_scanline);
    JSAMPROW row = cmyk_row ? cmyk_row : target;
    jpeg_read_scanlines(info, &row, 1);
    if (cmyk_row) cmyk_row_to_rgb(cmyk_row, target, image->width, info->saw_Adobe_marker);
  }
  jpeg_finish_decompress(info);
  return true;
}

std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("empty file");
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_error_to_message;
  errors.manager.emit_message = jpeg_refuse_missing_data;
  if (!jpeg_create(&info, &errors)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(errors.message);
  }
  struct Cleanup {
    jpeg_decompress_struct* info;
    ~Cleanup() { jpeg_destroy_decompress(info); }
  } cleanup{&info};
  if (!jpeg_read_header_rgb(&info, &errors, bytes)) return std::unexpected(errors.message);
  TRY(check_size(info.image_width, info.image_height));
  if (!jpeg_start(&info, &errors)) return std::unexpected(errors.message);
  RgbImage image = TRY(allocate(info.output_width, info.output_height));
  std::vector<std::uint8_t> cmyk_row;
  if (info.out_color_space == JCS_CMYK) cmyk_row.resize(std::size_t{image.width} * 4);
  if (!jpeg_read_pixels(&info, &errors, &image, cmyk_row.empty() ? nullptr : cmyk_row.data()))
    return std::unexpected(errors.message);
  return image;
}

// ---- WebP ------------------------------------------------------------------------------------

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data (file is truncated)";
    default: return "cannot decode";
  }
}

std::expected<RgbImage, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_status_text(status));
  if (features.has_animation) return std::unexpected("animated images are not supported");
  RgbImage image = TRY(allocate(features.width, features.height));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected("library version mismatch");
  config.output.colorspace = MODE_RGB;  // drops alpha without blending
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.width * 3);
  config.output.u.RGBA.size = image.pixels.size();
  status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_status_text(status));
  return image;
}

// ---- BMP -------------------------------------------------------------------------------------

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// What the BMP headers declare, read here rather than through stb's info call: that one gives a
// top-down file's negative height as a huge unsigned one, and knows nothing of truncation.
struct BmpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;            // rows, whichever way they run
  std::uint64_t pixel_bytes_needed = 0;  // from the start of the file; 0 when compressed
};

std::expected<BmpHeader, std::string> read_bmp_header(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader + 4) return std::unexpected("corrupt or truncated file");
  const std::uint32_t pixels_at = le32(bytes, 10);
  const std::uint32_t info_size = le32(bytes, kFileHeader);
  BmpHeader header;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  if (info_size == 12) {  // the OS/2 core header: unsigned 16-bit sides, always bottom-up
    if (bytes.size() < kFileHeader + 12) return std::unexpected("corrupt or truncated file");
    header.width = le16(bytes, kFileHeader + 4);
    header.height = le16(bytes, kFileHeader + 6);
    bits = le16(bytes, kFileHeader + 10);
  } else if (info_size >= 40) {
    if (bytes.size() < kFileHeader + 20) return std::unexpected("corrupt or truncated file");
    const auto width = static_cast<std::int32_t>(le32(bytes, kFileHeader + 4));
    const auto height = static_cast<std::int32_t>(le32(bytes, kFileHeader + 8));
    if (width <= 0 || height == 0 || height == INT32_MIN)
      return std::unexpected("corrupt or truncated file");
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height < 0 ? -height : height);  // < 0: top-down
    bits = le16(bytes, kFileHeader + 14);
    compression = le32(bytes, kFileHeader + 16);
  } else {
    return std::unexpected("corrupt or truncated file");
  }
  if (header.width == 0 || header.height == 0) return std::unexpected("corrupt or truncated file");
  // Uncompressed rows (plain or with bit fields) have a known size, each padded to four bytes;
  // the last row's padding is not required, as some writers leave it out.
  constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
  if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
    const std::uint64_t row_bits = std::uint64_t{header.width} * bits;
    const std::uint64_t stride = (row_bits + 31) / 32 * 4;
    header.pixel_bytes_needed =
        std::uint64_t{pixels_at} + stride * (header.height - 1) + (row_bits + 7) / 8;
  }
  return header;
}

std::expected<RgbImage, std::string> decode_bmp(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
    return std::unexpected("not a BMP image");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("file too large");
  const BmpHeader header = TRY(read_bmp_header(bytes));
  TRY(check_size(header.width, header.height));
  // stb reads bytes past the end as zeros, which would make a black band of the missing rows.
  if (header.pixel_bytes_needed > bytes.size()) return std::unexpected("file is truncated");
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 3);
  if (!data) return std::unexpected(stbi_failure_reason());
  struct Free {
    stbi_uc* data;
    ~Free() { stbi_image_free(data); }
  } free_data{data};
  if (static_cast<std::uint32_t>(width) != header.width ||
      static_cast<std::uint32_t>(height) != header.height)
    return std::unexpected("unsupported pixel layout");
  RgbImage image = TRY(allocate(header.width, header.height));
  std::memcpy(image.pixels.data(), data, image.pixels.size());
  return image;
}

// ---- Resizing --------------------------------------------------------------------------------

// The contributions of the input pixels to each output pixel along one axis.
struct AxisWeights {
  std::vector<std::uint32_t> first;  // first input index per output index
  std::vector<std::uint32_t> count;  // number of inputs per output index
  std::vector<float> weights;        // `count` weights per output index, summing to 1
  std::uint32_t max_count = 0;
};

AxisWeights axis_weights(std::uint32_t in_size, std::uint32_t out_size) {
  AxisWeights axis;
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  // When shrinking, the triangle is stretched to the reduction factor so that every input
  // pixel under an output pixel counts; enlarging keeps the plain two-tap interpolation.
  const float scale = std::max(ratio, 1.0f);
  const float reach = scale;  // the triangle's support is one pixel, scaled
  axis.max_count = static_cast<std::uint32_t>(std::ceil(reach)) * 2 + 2;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(std::size_t{out_size} * axis.max_count, 0.0f);
  for (std::uint32_t out = 0; out < out_size; ++out) {
    const float center = (static_cast<float>(out) + 0.5f) * ratio;
    const auto last = static_cast<std::int64_t>(in_size) - 1;
    std::int64_t left = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(center - reach)), 0, last);
    std::int64_t right = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(center + reach)), left + 1,
        static_cast<std::int64_t>(in_size));
    right = std::min<std::int64_t>(right, left + axis.max_count);
    float* weights = &axis.weights[std::size_t{out} * axis.max_count];
    float sum = 0.0f;
    for (std::int64_t in = left; in < right; ++in) {
      const float distance =
          std::fabs((static_cast<float>(in) + 0.5f - center) / scale);
      const float weight = std::max(1.0f - distance, 0.0f);
      weights[in - left] = weight;
      sum += weight;
    }
    if (sum > 0.0f) {
      for (std::int64_t i = 0; i < right - left; ++i) weights[i] /= sum;
    } else {
      weights[0] = 1.0f;  // cannot happen for sane sizes; keeps the output defined
    }
    axis.first[out] = static_cast<std::uint32_t>(left);
    axis.count[out] = static_cast<std::uint32_t>(right - left);
  }
  return axis;
}

// Rounds half up; the value is clamped first, so the cast is always defined. (std::round is a
// library call per channel value on baseline x86-64, which dominated the resize.)
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// decode_image_as, and decode_image_consuming with `discardable` (the same bytes, writable).
std::expected<RgbImage, std::string> decode_as(std::span<const std::uint8_t> bytes,
                                               ImageFormat format, std::uint8_t* discardable) {
  std::expected<RgbImage, std::string> image;
  const char* name = "";
  switch (format) {
    case ImageFormat::Png: name = "PNG"; image = decode_png(bytes, discardable); break;
    case ImageFormat::Jpeg: name = "JPEG"; image = decode_jpeg(bytes); break;
    case ImageFormat::Webp: name = "WebP"; image = decode_webp(bytes); break;
    case ImageFormat::Bmp: name = "BMP"; image = decode_bmp(bytes); break;
  }
  if (!image) {
    if (image.error().starts_with("image too large")) return image;
    return std::unexpected(std::string(name) + ": " + image.error());
  }
  // Every later step divides by the sides; the libraries refuse such files, but a guard here
  // keeps that promise whatever they do.
  if (image->width == 0 || image->height == 0)
    return std::unexpected(std::string(name) + ": image has no pixels");
  return image;
}

}  // namespace

std::expected<RgbImage, std::string> decode_image_as(std::span<const std::uint8_t> bytes,
                                                     ImageFormat format) {
  return decode_as(bytes, format, nullptr);
}

std::expected<RgbImage, std::string> decode_image_consuming(std::span<std::uint8_t> bytes,
                                                            ImageFormat format) {
  return decode_as(bytes, format, bytes.data());
}

std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [&](std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts_with(0, "\x89PNG\r\n\x1a\n")) return decode_image_as(bytes, ImageFormat::Png);
  if (starts_with(0, "\xff\xd8\xff")) return decode_image_as(bytes, ImageFormat::Jpeg);
  if (starts_with(0, "RIFF") && starts_with(8, "WEBP"))
    return decode_image_as(bytes, ImageFormat::Webp);
  if (starts_with(0, "BM")) return decode_image_as(bytes, ImageFormat::Bmp);
  return std::unexpected("unrecognised image format (expected PNG, JPEG, WebP or BMP)");
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image) {
  std::vector<std::uint8_t> out;
  PngSink sink{&out};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_error_to_sink, png_ignore_warning);
  if (!png) return std::unexpected("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (!info) return std::unexpected("PNG: out of memory");
  png_set_write_fn(png, &sink, png_write_to_vector, png_flush_nothing);
  if (image.pixels.size() != std::size_t{image.width} * image.height * 3)
    return std::unexpected("PNG: pixel buffer does not match the image size");
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.row(y));  // libpng only reads them
  try {
    if (!png_write_all(png, info, image, rows.data()))
      return std::unexpected(std::string("PNG: ") + sink.message);
  } catch (const std::bad_alloc&) {
    return std::unexpected("PNG: out of memory");
  }
  return out;
}

void resize_rows(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                 const RowSink& sink) {
  const AxisWeights columns = axis_weights(image.width, width);
  const AxisWeights rows = axis_weights(image.height, height);

  // Row by row: the vertical mix of the input rows under an output row, in floats at the input
  // width, then the horizontal mix of that, rounding once. Only one row of floats is held, so
  // a page costs no page-sized intermediate.
  const std::size_t in_stride = std::size_t{image.width} * 3;
  std::vector<float> mixed(in_stride);
  std::vector<std::uint8_t> out(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    const float* row_weights = &rows.weights[std::size_t{y} * rows.max_count];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const std::uint8_t* in = image.row(rows.first[y] + k);
      const float weight = row_weights[k];
      for (std::size_t i = 0; i < in_stride; ++i) mixed[i] += weight * static_cast<float>(in[i]);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* weights = &columns.weights[std::size_t{x} * columns.max_count];
      const float* source = mixed.data() + std::size_t{columns.first[x]} * 3;
      float r = 0.0f;
      float g = 0.0f;
      float b = 0.0f;
      for (std::uint32_t k = 0; k < columns.count[x]; ++k) {
        r += weights[k] * source[k * 3];
        g += weights[k] * source[k * 3 + 1];
        b += weights[k] * source[k * 3 + 2];
      }
      out[x * 3] = to_byte(r);
      out[x * 3 + 1] = to_byte(g);
      out[x * 3 + 2] = to_byte(b);
    }
    sink(y, out.data());
  }
}

RgbImage resize_image(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  RgbImage result = RgbImage::black(width, height);
  resize_rows(image, width, height, [&](std::uint32_t y, const std::uint8_t* row) {
    std::memcpy(result.row(y), row, std::size_t{width} * 3);
  });
  return result;
}

}  // namespace varnel::ppocr
