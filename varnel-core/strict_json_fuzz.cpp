// Fuzzes the strict JSON reader, which reads texts from outside at every start (settings.json,
// the update server's answer) and on every command: it must agree with the plain parser on what
// JSON is, note exactly the keys repeated in each object, and cost time and memory in
// proportion to the text whatever its shape. libFuzzer's memory and time limits catch the
// costly shapes; so that small inputs can reach them, an input may describe a text by
// repetition:
//   'R' n1 (2 bytes) n2 (2 bytes) open 0xFF inner 0xFF body 0xFF last 0xFF close
// stands for open x n1, inner, body x n2, last, close x n1 (at most 1 MiB). 4,000 levels around
// 40,000 repeats of one key is then R, 4000, 40000, {"a": | { | "k":0, | "k":0} | }.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "varnel-core/strict_json.h"

namespace {

using nlohmann::json;

constexpr std::size_t kMaxExpanded = 1 << 20;

// The text an input stands for: itself, or its expansion.
std::string text_of(std::string_view input) {
  if (input.size() < 5 || input[0] != 'R') return std::string(input);
  const auto count = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(input[at]) << 8 |
                                    static_cast<unsigned char>(input[at + 1]));
  };
  const std::size_t n1 = count(1), n2 = count(3);
  std::string_view rest = input.substr(5);
  std::string_view pieces[5];
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = rest.find('\xFF');
    if (end == std::string_view::npos) return std::string(input);
    pieces[i] = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  pieces[4] = rest;
  const auto& [open, inner, body, last, close] = pieces;
  const std::size_t length = n1 * (open.size() + close.size()) + inner.size() +
                             n2 * body.size() + last.size();
  if (length > kMaxExpanded) return std::string(input);
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < n1; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < n2; ++i) text += body;
  text += last;
  for (std::size_t i = 0; i < n1; ++i) text += close;
  return text;
}

// Every object's noted repeats name keys the object holds; counts them all.
std::size_t check_repeats(const varnel::StrictJson& document, const json& value) {
  std::size_t count = 0;
  for (const std::string* key : document.repeated_in(value)) {
    if (!value.contains(*key)) std::abort();
    ++count;
  }
  if (value.is_structured())
    for (const json& child : value) count += check_repeats(document, child);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = text_of(std::string_view(reinterpret_cast<const char*>(data), size));
  auto strict = varnel::StrictJson::parse(text);
  const json plain = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  if (strict) {
    // What the strict reader takes, the plain parser takes the same way (last value wins).
    if (plain.is_discarded() || plain != strict->value()) std::abort();
    const std::size_t repeats = check_repeats(*strict, strict->value());
    auto without = varnel::StrictJson::parse_without_repeats(text);
    if (without.has_value() != (repeats == 0)) std::abort();
  } else {
    if (strict.error().empty()) std::abort();  // a refusal always says why
    const bool too_deep = strict.error().ends_with("nested arrays and objects");
    // Only a byte-order mark or the nesting limit may refuse what the plain parser takes.
    if (!plain.is_discarded() && !bom && !too_deep) std::abort();
    if (varnel::StrictJson::parse_without_repeats(text)) std::abort();
  }
  return 0;
}
