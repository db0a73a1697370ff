#include "desktop/updates.h"

#include <iterator>
#include <memory>
#include <utility>

#include "desktop/app.h"
#include "desktop/http_texts.h"
#include "desktop/setup.h"
#include "extract/http_client.h"
#include "platform/browser.h"
#include "platform/thread.h"
#include "telemetry/api_base.h"
#include "varnel-core/strict_json.h"
#include "varnel-core/try.h"

namespace varnel::desktop {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// The code point a UTF-8 sequence of `length` bytes at `text` encodes (no validation beyond what
// trimming needs: a malformed sequence never decodes to white space, so it stays and later
// fails the digit test).
char32_t decode(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (length == 1) return byte(0);
  char32_t c = byte(0) & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3f);
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length == 0 || length > text.size() || !is_white_space(decode(text, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // The last sequence starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
      --start;
    const std::string_view last = text.substr(start);
    if (sequence_length(static_cast<unsigned char>(last.front())) != last.size() ||
        !is_white_space(decode(last, last.size())))
      break;
    text.remove_suffix(last.size());
  }
  return text;
}

std::optional<std::uint64_t> parse_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The host of the built-in API address: the error texts name it whatever address was used, so
// a user never sees a test or staging address there.
std::string built_in_api_host() {
  std::string_view address = telemetry::built_in_api_base_url();
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (const auto at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  if (address.starts_with('[')) return std::string(address.substr(0, address.find(']') + 1));
  return std::string(address.substr(0, address.find(':')));
}

struct Manifest {
  nlohmann::json latest;  // text or null
  nlohmann::json url;
  nlohmann::json notes;
  nlohmann::json min_supported;
};

// One JSON object whose known members are texts or null, none of them given twice; other
// members are ignored. Nothing for anything else.
std::optional<Manifest> decode_manifest(const std::string& body) {
  auto document = StrictJson::parse(body);
  if (!document || !document->value().is_object()) return std::nullopt;
  static constexpr std::string_view kKnown[] = {"latest", "url", "notes", "minSupported"};
  if (!refuse_repeated_fields(document->root(), kKnown)) return std::nullopt;
  const nlohmann::json& value = document->value();
  Manifest manifest;
  nlohmann::json* const members[] = {&manifest.latest, &manifest.url, &manifest.notes,
                                     &manifest.min_supported};
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    const auto found = value.find(kKnown[i]);
    if (found == value.end()) continue;
    if (!found->is_string() && !found->is_null()) return std::nullopt;
    *members[i] = *found;
  }
  return manifest;
}

bool newer_than(const nlohmann::json& candidate, const std::optional<Version>& own) {
  if (!candidate.is_string() || !own) return false;
  const auto version = parse_version(candidate.get_ref<const std::string&>());
  return version && *version > *own;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim_white_space(text);
  std::uint64_t numbers[3] = {};
  for (int index = 0; index < 3; ++index) {
    const auto dot = text.find('.');
    const bool last = index == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // not three pieces
    const auto number = parse_piece(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[index] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

std::expected<nlohmann::json, std::string> check_updates(const UpdateCheck& check) {
  const std::string url = check.api_base + "/api/updates/varnel?platform=linux";
  const std::string host = built_in_api_host();
  auto client = extract::HttpClient::create(check.time_limit, extract::Proxy::FromEnvironment);
  if (!client) return std::unexpected("could not reach " + host + ": " + client.error());
  auto reply = client->get(url, {.timeout = check.time_limit,
                                 .max_redirects = kMaxRedirects,
                                 .max_body = kMaxUpdateAnswerBytes});
  if (!reply) {
    const auto& error = reply.error();
    if (error.stage == extract::HttpStage::Body)
      return std::unexpected("unexpected response from " + host + ": " +
                             http_failure_text(error, url));
    // The client's own words add nothing to ours when the proxy wants credentials.
    if (error.stage == extract::HttpStage::ProxyAuth)
      return std::unexpected("could not reach " + host + ": " + http_failure_text(error, url));
    return std::unexpected("could not reach " + host + ": " + http_failure_text(error, url) +
                           ": " + error.message);
  }
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("update check failed (" + status_text(reply->status) + ")");
  const auto manifest = decode_manifest(reply->body);
  if (!manifest)
    return std::unexpected("unexpected response from " + host + ": error decoding response body");

  const auto own = parse_version(check.own_version);
  nlohmann::json status = nlohmann::json::object();
  status["latest"] = manifest->latest;
  status["url"] = manifest->url;
  status["notes"] = manifest->notes;
  status["updateAvailable"] = newer_than(manifest->latest, own);
  status["updateRequired"] = newer_than(manifest->min_supported, own);
  return status;
}

std::expected<void, std::string> open_update_url(const std::string& url, const UrlOpener& opener) {
  if (!url.starts_with("https://"))
    return std::unexpected(std::string("refusing to open a non-https url"));
  if (auto opened = opener(url); !opened)
    return std::unexpected("could not open the browser: " + opened.error());
  return {};
}

void check_updates_command(AppHandle&, const CommandArgs&, Reply reply) {
  UpdateCheck check{.api_base = telemetry::api_base_url(), .own_version = kAppVersion};
  // The reply is shared with the task, which answers it; if the task cannot start, this thread
  // answers instead.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto task = platform::Thread::start("update-check", 2 * 1024 * 1024,
                                      [check = std::move(check), shared_reply] {
                                        (*shared_reply)(check_updates(check));
                                      });
  if (!task) {
    (*shared_reply)(std::unexpected("could not start the update check: " + task.error()));
    return;
  }
  task->detach();
}

CommandResult open_update_url_command(AppHandle&, const CommandArgs& args) {
  const std::string url = TRY(string_arg(args, "open_update_url", "url"));
  TRY_VOID(open_update_url(url, platform::open_in_browser));
  return nullptr;
}

}  // namespace varnel::desktop
