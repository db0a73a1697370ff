/*
 * Sends one page image to the OCR engine's chat-completions endpoint and returns the text of its
 * answer. page_request_body splices the PNG's Base64 between two fixed JSON halves and sizes the
 * string once. request_page_ocr posts that body through the engine's HTTP client. It turns send
 * failures, statuses outside 200 to 299, unparsable replies and replies lacking
 * choices[0].message.content into error strings.
 */
#include "extract/engine.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace varnel::extract {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The keys of every object in ascending order, written compactly; the image goes between the
// two halves.
constexpr std::string_view kBodyBeforeImage =
    R"({"max_tokens":8192,"messages":[{"content":[{"image_url":{"url":"data:image/png;base64,)";
constexpr std::string_view kBodyAfterImage =
    R"("},"type":"image_url"},{"text":"Table Recognition:","type":"text"}],"role":"user"}],)"
    R"("temperature":0})";

// Writes the standard padded Base64 of `bytes` to `out`, which has room for exactly
// 4 * ceil(n / 3) characters.
void write_base64(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters, taking six bits at a time from the
  // high end.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t triple = (std::uint32_t{bytes[i]} << 16) |
                                 (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kBase64Alphabet[(triple >> 18) & 0x3f];
    *out++ = kBase64Alphabet[(triple >> 12) & 0x3f];
    *out++ = kBase64Alphabet[(triple >> 6) & 0x3f];
    *out++ = kBase64Alphabet[triple & 0x3f];
  }
  // A tail of one byte yields two characters plus "==", and a tail of two bytes yields three
  // characters plus "=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t triple = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) triple |= std::uint32_t{bytes[i + 1]} << 8;
  *out++ = kBase64Alphabet[(triple >> 18) & 0x3f];
  *out++ = kBase64Alphabet[(triple >> 12) & 0x3f];
  *out++ = rest == 2 ? kBase64Alphabet[(triple >> 6) & 0x3f] : '=';
  *out++ = '=';
}

}  // namespace

std::string page_request_body(std::span<const std::uint8_t> png) {
  // Rounded up to whole groups of four characters. For example, a 10-byte PNG gives 4 * 4 = 16
  // characters: three full groups and one padded group.
  const std::size_t encoded_size = 4 * ((png.size() + 2) / 3);
  std::string body;
  body.resize(kBodyBeforeImage.size() + encoded_size + kBodyAfterImage.size());
  char* out = body.data();
  out = std::copy(kBodyBeforeImage.begin(), kBodyBeforeImage.end(), out);
  // write_base64 fills exactly encoded_size characters of the pre-sized string, so out is moved on
  // by that amount by hand before the closing half is copied.
  write_base64(png, out);
  out += encoded_size;
  std::copy(kBodyAfterImage.begin(), kBodyAfterImage.end(), out);
  return body;
}

std::expected<std::string, std::string> request_page_ocr(const OcrEngine& engine,
                                                         std::span<const std::uint8_t> png) {
  const std::string body = page_request_body(png);
  auto reply = engine.client.post(engine.server_url + "/v1/chat/completions", "application/json",
                                  body);
  if (!reply) {
    // Only failures at the send stage get this prefix. Messages from any other stage are returned
    // unchanged.
    if (reply.error().stage == HttpStage::Send)
      return std::unexpected("OCR engine request failed: " + reply.error().message);
    return std::unexpected(reply.error().message);
  }
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("OCR engine error (" + std::to_string(reply->status) + " " +
                           std::string(status_reason_phrase(reply->status)) + ")");

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(reply->body);
  } catch (const nlohmann::json::exception& error) {
    // A body that is not JSON yields the parser's own message as the error.
    return std::unexpected(std::string(error.what()));
  }
  // choices[0].message.content; any other shape means the engine gave no answer text.
  const auto no_content = [] {
    return std::unexpected(std::string("OCR engine returned no content"));
  };
  if (!answer.is_object()) return no_content();
  const auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return no_content();
  const auto& first = (*choices)[0];
  if (!first.is_object()) return no_content();
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return no_content();
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return no_content();
  return content->get<std::string>();
}

}  // namespace varnel::extract
