// The PP-OCR recognizer: re-reads page images with two local ONNX models, a text detector and a
// text recognizer, and turns each page into positioned words. The document extraction uses it
// for its column double-check.
//
// The loaded models live in a PpOcrSlot that belongs to the caller and outlives single calls;
// geometry_ocr_pages fills an empty slot and never empties it. Everything runs on the caller's
// thread, and one slot must not be used by two threads at once. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ppocr/onnx_runtime.h"
#include "ppocr/progress.h"
#include "varnel-core/records.h"

namespace varnel::ppocr {

// The two model files, directly inside the PP-OCR model folder.
inline constexpr const char* kDetectionModelFile = "PP-OCRv6_det_small.onnx";
inline constexpr const char* kRecognitionModelFile = "PP-OCRv6_rec_small.onnx";

// The loaded models. Entry i of `characters` is the text of recognition class i + 1.
struct PpOcr {
  InferenceSession det;
  InferenceSession rec;
  std::vector<std::string> characters;
};

// Empty until the models are first needed. Its owner resets it to load the models afresh
// (a new configuration) and when it ends; that frees both sessions and the dictionary.
using PpOcrSlot = std::optional<PpOcr>;

// True when `folder` holds both model files as regular files (links followed). A path that
// cannot be examined counts as absent; the recognition file is only examined when the
// detection file passed.
bool ocr_models_present(const std::filesystem::path& folder);

// Loads both models from `folder` and the dictionary from the recognition model's "character"
// metadata (one entry a line; a final line feed adds no entry; a carriage return before a line
// feed is dropped; nothing else is trimmed).
// Errors: "loading OCR det model", "loading OCR rec model", "rec model has no character
// metadata", or the runtime's own message (the library cannot be loaded, options or metadata
// cannot be made or read, the dictionary is not UTF-8).
std::expected<PpOcr, std::string> load_ppocr_models(const std::filesystem::path& folder);

// The words of each page image, in the order of the images; each word's x, y, w, h are pixels
// of its page image (top-left corner, width, height; y downward).
using PageWords = std::vector<std::vector<Word>>;

// Reads every page image (encoded bytes, format recognised from the content; only read) into
// words. Loads the models into an empty slot first; a full slot is used as it is, without
// looking at the folder again. Reports ("checking columns", i, n) before page i of n.
// Returns nullopt (skipped, no progress reported, slot left empty) when the slot is empty and
// the folder lacks a model file. After any error no words at all are returned; the slot stays
// as it was after loading. Error texts:
//   "loading geometry OCR: {}"  with the text of load_ppocr_models (the slot stays empty)
//   "decoding page raster: {}"  with the image decoder's message
//   "geometry OCR: {}"          with the runtime's message for a failed detection or recognition
std::expected<std::optional<PageWords>, std::string> geometry_ocr_pages(
    const std::filesystem::path& folder, PpOcrSlot& slot,
    std::span<const std::vector<std::uint8_t>> pages, const ProgressFn& progress);

// Splits a dictionary text into its entries as load_ppocr_models does.
std::vector<std::string> split_dictionary(std::string_view text);

}  // namespace varnel::ppocr
