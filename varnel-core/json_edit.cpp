#include "varnel-core/json_edit.h"

namespace varnel {
namespace {

using nlohmann::json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

// Past the closing quote of the string whose opening quote stands at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\')
      ++pos;
    else if (text[pos] == '"')
      return pos + 1;
  }
  return text.size();
}

// Past the last byte of the value that starts at `pos`. The text is known to be JSON, so
// counting brackets outside strings finds a container's end, and a number or literal ends at
// the first byte that cannot belong to it.
std::size_t value_end(std::string_view text, std::size_t pos) {
  const char first = text[pos];
  if (first == '"') return string_end(text, pos);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') {
        pos = string_end(text, pos);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return pos + 1;
      }
      ++pos;
    }
    return text.size();
  }
  while (pos < text.size() && !is_space(text[pos]) && text[pos] != ',' && text[pos] != ']' &&
         text[pos] != '}')
    ++pos;
  return pos;
}

std::string decode_key(std::string_view token) {
  if (token.find('\\') == std::string_view::npos)
    return std::string(token.substr(1, token.size() - 2));
  try {
    return json::parse(token).get<std::string>();
  } catch (const json::exception&) {
    return std::string(token);  // not JSON after all; it then names no member asked for
  }
}

// The spaces and tabs that open the line holding `pos`.
std::string line_indent(std::string_view text, std::size_t pos) {
  const std::size_t line_break = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  const std::size_t start = line_break == std::string_view::npos ? 0 : line_break + 1;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

// How an object writes its members.
struct Layout {
  bool multiline = true;   // one member per line
  std::string indent;      // multi-line: the members' indentation
  std::string unit = "  ";  // multi-line: one more level of nesting
  std::string newline = "\n";  // multi-line: "\r\n" in a file written on Windows
  std::string colon = ": ";
  std::string pad;  // one line: the space inside the braces
};

// What stands between the object's last member and one added after it: the separator before
// the last member, or, for a single member, a comma and the space that opens the object (a
// space where the object opens without one but puts one after its colon: {"a": 1}).
std::string separator_before_new(std::string_view text, std::size_t open,
                                 const std::vector<JsonMember>& members) {
  if (members.size() >= 2) {
    const JsonMember& before = members[members.size() - 2];
    return std::string(
        text.substr(before.value_end, members.back().key_begin - before.value_end));
  }
  const JsonMember& only = members.front();
  const std::string_view opening = text.substr(open + 1, only.key_begin - open - 1);
  if (opening.empty() && text[only.value_begin - 1] == ' ') return ", ";
  return "," + std::string(opening);
}

// The layout of an object that has members.
Layout layout_of(std::string_view text, std::size_t open, const std::vector<JsonMember>& members) {
  Layout layout;
  const std::string separator = separator_before_new(text, open, members);
  const std::size_t line_break = separator.rfind('\n');
  layout.multiline = line_break != std::string::npos;
  if (layout.multiline) {
    // The spaces and tabs that open the member's line; a comma put first on the line
    // (`\n, "b": 2`) stays in the separator, never in the indentation of nested lines.
    const std::size_t indent_end = separator.find_first_not_of(" \t", line_break + 1);
    layout.indent = separator.substr(line_break + 1, indent_end == std::string::npos
                                                         ? std::string::npos
                                                         : indent_end - line_break - 1);
    if (line_break > 0 && separator[line_break - 1] == '\r') layout.newline = "\r\n";
    const std::string outer = line_indent(text, open);
    if (layout.indent.size() > outer.size() && layout.indent.starts_with(outer))
      layout.unit = layout.indent.substr(outer.size());
  } else {
    const std::string_view opening =
        text.substr(open + 1, members.front().key_begin - open - 1);
    if (opening.find('\n') == std::string_view::npos) layout.pad = std::string(opening);
  }
  const JsonMember& first = members.front();
  const std::string_view colon = text.substr(first.key_end, first.value_begin - first.key_end);
  if (colon.find('\n') == std::string_view::npos) layout.colon = std::string(colon);
  return layout;
}

// The layout for an empty object at `open`: the top-level object's, else two-space
// indentation.
Layout layout_for_empty(std::string_view text, std::size_t open) {
  Layout layout;
  const std::size_t top = json_value_begin(text);
  if (top < text.size() && text[top] == '{') {
    const auto members = json_object_members(text, top);
    if (!members.empty()) layout = layout_of(text, top, members);
  }
  if (layout.multiline) layout.indent = line_indent(text, open) + layout.unit;
  return layout;
}

std::string key_text(std::string_view key) { return json(std::string(key)).dump(-1, ' ', false); }

// `value` in `layout`, its closing brace at `indent` when written over several lines.
std::string written(const json& value, const Layout& layout, const std::string& indent) {
  if (!value.is_object() || value.empty()) return value.dump(-1, ' ', false);
  const std::string inner = indent + layout.unit;
  std::string text = "{";
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) text += layout.colon.ends_with(' ') ? ", " : ",";
    text += layout.multiline ? layout.newline + inner : first ? layout.pad : "";
    text += key_text(key) + layout.colon + written(member, layout, inner);
    first = false;
  }
  text += layout.multiline ? layout.newline + indent : layout.pad;
  return text + "}";
}

std::string spliced(std::string_view text, std::size_t begin, std::size_t end,
                    std::string_view replacement) {
  std::string result;
  result.reserve(text.size() - (end - begin) + replacement.size());
  result.append(text.substr(0, begin));
  result.append(replacement);
  result.append(text.substr(end));
  return result;
}

}  // namespace

std::size_t json_value_begin(std::string_view text) { return skip_space(text, 0); }

std::vector<JsonMember> json_object_members(std::string_view text, std::size_t open) {
  std::vector<JsonMember> members;
  std::size_t pos = skip_space(text, open + 1);
  while (pos < text.size() && text[pos] == '"') {
    JsonMember member;
    member.key_begin = pos;
    member.key_end = string_end(text, pos);
    member.key = decode_key(text.substr(pos, member.key_end - pos));
    member.value_begin = skip_space(text, skip_space(text, member.key_end) + 1);  // past ':'
    if (member.value_begin >= text.size()) break;
    member.value_end = value_end(text, member.value_begin);
    pos = skip_space(text, member.value_end);
    members.push_back(std::move(member));
    if (pos >= text.size() || text[pos] != ',') break;
    pos = skip_space(text, pos + 1);
  }
  return members;
}

std::string json_set_member(std::string_view text, std::size_t open, std::string_view key,
                            const json& value) {
  const auto members = json_object_members(text, open);
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->key != key) continue;
    const Layout layout = layout_of(text, open, members);
    const std::string indent = layout.multiline ? line_indent(text, member->key_begin) : "";
    return spliced(text, member->value_begin, member->value_end, written(value, layout, indent));
  }
  if (!members.empty()) {
    const Layout layout = layout_of(text, open, members);
    const std::size_t end = members.back().value_end;
    return spliced(text, end, end,
                   separator_before_new(text, open, members) + key_text(key) + layout.colon +
                       written(value, layout, layout.indent));
  }
  const Layout layout = layout_for_empty(text, open);
  const std::string member =
      key_text(key) + layout.colon + written(value, layout, layout.indent);
  const std::string object =
      layout.multiline ? "{" + layout.newline + layout.indent + member + layout.newline +
                             line_indent(text, open) + "}"
                       : "{" + layout.pad + member + layout.pad + "}";
  return spliced(text, open, value_end(text, open), object);
}

std::string json_remove_members(std::string_view text, std::size_t open, std::string_view key) {
  const auto members = json_object_members(text, open);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].key != key) kept.push_back(i);
  }
  if (kept.size() == members.size()) return std::string(text);
  std::string result(text.substr(0, open + 1));
  if (kept.empty()) {
    result.append(text.substr(value_end(text, open) - 1));
    return result;
  }
  // Each member that stays keeps the separator that stood before it; the first one the space
  // that opened the object, the object's end what followed its last member.
  result.append(text.substr(open + 1, members.front().key_begin - open - 1));
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const JsonMember& member = members[kept[k]];
    if (k > 0) {
      const std::size_t before = members[kept[k] - 1].value_end;
      result.append(text.substr(before, member.key_begin - before));
    }
    result.append(text.substr(member.key_begin, member.value_end - member.key_begin));
  }
  result.append(text.substr(members.back().value_end));
  return result;
}

}  // namespace varnel
