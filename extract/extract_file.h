// The one entry into document extraction: a PDF or a page image in, the accounts found in it
// (each with a checked statement), the kind of reading it needed and its page previews out.
//
// Runs on the caller's thread and starts no thread. The engine slot and the PP-OCR slot belong
// to the caller, which keeps them between calls so the engine starts once and the models load
// once; a call fills an empty slot on first need and never empties one. Do not run two calls at
// once with the same slots.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extract/document_file.h"
#include "extract/engine.h"
#include "extract/masks.h"
#include "extract/previews.h"
#include "ppocr/ppocr.h"
#include "ppocr/progress.h"

namespace varnel::extract {

// The whole answer when the memory a document needs cannot be had.
inline constexpr std::string_view kOutOfMemory = "not enough memory to read this document";

// Reads the document at `path` and returns its ExtractResult, the JSON object
// {"accounts", "id", "pages", "path", "source"} (keys sorted at every level):
//   "id": job_id; "source": "text" when no page went to the OCR engine, "scan" when every page
//   did (always for an image), "mixed" otherwise; "path": the path as UTF-8 text (invalid
//   sequences become U+FFFD); "accounts": one {"csv", "label", "statement"} object per account;
//   "pages": the previews written to `preview_place` (empty without one, and when they could not
//   be saved).
// The file's extension alone (lower-cased) picks the road: "pdf", or "png", "jpg", "jpeg",
// "bmp", "webp". Text pages are read from the PDF's text layer, in the same pass over the file's
// bytes that decides which pages need OCR (classify_and_read_pdf); other pages and images are
// rendered, masked (`masks`, in preview pixels) and read by the OCR engine. When a page went to
// the engine and an account that does not tie out keeps a row of uncertain sign, the PP-OCR
// models re-read the page images to settle signs from the debit and credit columns.
// `progress` hears "classifying" (0, 0), "recognizing" (k, n) and "checking columns" (i, n).
// The file is read once (read_document) and every pass works from those bytes, so the rows, the
// previews and the pages sent to the engine are all of the document that was checked, whatever
// is renamed over the path meanwhile. Only a regular file of at most kMaxDocumentBytes is read:
// a pipe, device or socket gives "could not read the file: not a regular file" (or "could not
// read the image: ..." on the image road) without being opened, a larger file "...: the file is
// larger than 512 MiB", and a file of size 0 "the file is empty" on either road, unread. An
// empty path or one ending in a separator gives "not a file: {path}" before anything is read.
// Page images that cannot be saved (a full disk, a read-only folder, a place without a folder
// whose `unavailable` gives the reason) end nothing: the result has no "pages", nothing of them
// stays on disk, and every account gets the warning "page images could not be saved: {system
// error or reason}". Only a page PDFium cannot render ends the call.
// No document ends the program: a failed allocation anywhere gives kOutOfMemory.
// Errors, each the whole answer: "not a file: {path}", "the file is empty", "unsupported file
// type: .{ext}", "could not read the image: {}", "could not encode the image: {}", "could not
// read the file: {}", "could not open the PDF: {}", "loading the pdfium library: {}", a
// preview's, page render's, mask's, engine's or request's own text (e.g. "MODEL_REQUIRED"),
// "nothing readable left outside the excluded areas" (masks given) or "no readable content
// found in this file". (The text layer comes from the bytes the classification already opened,
// so it has no failure of its own.)
std::expected<nlohmann::json, std::string> extract_file(
    std::uint64_t job_id, const std::filesystem::path& path, const EngineConfig& config,
    EngineSlot& engine_slot, ppocr::PpOcrSlot& ppocr_slot, std::span<const Mask> masks,
    const std::optional<PreviewPlace>& preview_place, const ProgressFn& progress);

// The lower-cased extension that decides the road, or nothing when the name has none (no dot,
// only a leading dot, or ".."). An empty text after a final dot is an empty extension.
std::optional<std::string> document_extension(const std::filesystem::path& path);

}  // namespace varnel::extract
