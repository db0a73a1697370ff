/*
 * Builds telemetry events, sends them over a channel, and writes and reads them as one-line JSON
 * objects. make_telemetry_channel pairs a sender-holding Telemetry handle with its receiver. track
 * and track_value stamp each event with the handle's launch id and the milliseconds since its
 * start time. The two JSON writers differ only in where "e" falls among the keys. parse_queue_line
 * reads a written line back and rejects any member whose type is wrong.
 */
#include "telemetry/telemetry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "telemetry/json_text.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

TelemetryChannel make_telemetry_channel(std::string launch_id) {
  // Without a given start time, elapsed times count from this call.
  return make_telemetry_channel(std::move(launch_id), std::chrono::steady_clock::now());
}

TelemetryChannel make_telemetry_channel(std::string launch_id,
                                        std::chrono::steady_clock::time_point started) {
  auto [sender, receiver] = platform::make_channel<TelemetryMessage>();
  Telemetry telemetry{std::move(sender), started,
                      std::make_shared<const std::string>(std::move(launch_id))};
  return TelemetryChannel{std::move(telemetry), std::move(receiver)};
}

Event new_event(std::string_view launch_id, std::chrono::steady_clock::time_point started,
                std::string_view name) {
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t elapsed = 0;
  // If `started` is not before now, elapsed stays 0 instead of casting a negative count to
  // unsigned.
  if (now > started)
    elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
  return Event{std::string(name), std::nullopt, std::string(launch_id), elapsed};
}

Event new_event(const Telemetry& telemetry, std::string_view name, std::optional<double> number) {
  // A handle without a launch id yields events with an empty one.
  Event event = new_event(telemetry.launch_id ? std::string_view(*telemetry.launch_id) : "",
                          telemetry.started, name);
  event.d = number;
  return event;
}

void track(const Telemetry& telemetry, std::string_view name) {
  telemetry.sender.send(new_event(telemetry, name));
}

void track_value(const Telemetry& telemetry, std::string_view name, double number) {
  telemetry.sender.send(new_event(telemetry, name, number));
}

void send_message(const Telemetry& telemetry, TelemetryMessage message) {
  telemetry.sender.send(std::move(message));
}

std::string json_number(double value) {
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) return "null";
  // The shortest round-trip digits and their exponent, laid out by the usual rules: plain
  // decimals for magnitudes from 1e-5 up to below 1e16, the exponent form outside that range.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_pos = text.find('e');
  std::string_view mantissa = text.substr(0, e_pos);
  // Parses the exponent text, such as "+03" giving 3. Worked example: 1234.5 prints as
  // "1.2345e+03", so digits are "12345", exponent 3, point 4.
  const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // 1e16 has point 17 and becomes "1e16". 1e-6 has point -5 and becomes "1e-6". The exponent is
  // written without a sign or padding.
  if (point > 16 || point <= -5) {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else {
    // With 0.00012, the exponent is -4 and point is -3, giving "0." followed by three zeros and
    // "12".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

namespace {

// Queue order writes "e" first. Upload order writes "d" first when present, then "e"; "s" and "t"
// follow in both.
enum class KeyOrder { Queue, Upload };

std::optional<std::string> event_json(const Event& event, KeyOrder order) {
  // An event whose name or string value is not valid UTF-8 cannot be written at all.
  if (!is_valid_utf8(event.e) || (event.s && !is_valid_utf8(*event.s))) return std::nullopt;
  std::string out = "{";
  bool first = true;
  auto member = [&](std::string_view key) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
  };
  auto write_e = [&] {
    member("e");
    append_json_string(out, event.e);
  };
  if (order == KeyOrder::Queue) write_e();
  if (event.d) {
    member("d");
    out += json_number(*event.d);
  }
  if (order == KeyOrder::Upload) write_e();
  if (event.s) {
    member("s");
    append_json_string(out, *event.s);
  }
  if (event.t) {
    member("t");
    out += std::to_string(*event.t);
  }
  out += '}';
  return out;
}

}  // namespace

std::optional<std::string> event_queue_json(const Event& event) {
  return event_json(event, KeyOrder::Queue);
}

std::optional<std::string> event_upload_json(const Event& event) {
  return event_json(event, KeyOrder::Upload);
}

std::optional<Event> parse_queue_line(std::string_view line) {
  static const std::set<std::string, std::less<>> kKeys = {"e", "d", "s", "t"};
  auto members = read_flat_object(line, kKeys);
  if (!members) return std::nullopt;
  Event event;
  auto e = members->find("e");
  // "e" is the one required member and must be a string.
  if (e == members->end() || !std::holds_alternative<std::string>(e->second)) return std::nullopt;
  event.e = std::get<std::string>(e->second);
  if (auto d = members->find("d"); d != members->end()) {
    const JsonScalar& v = d->second;
    if (std::holds_alternative<double>(v)) {
      // A number too large for a double reads as infinity: not a number this system wrote.
      if (!std::isfinite(std::get<double>(v))) return std::nullopt;
      event.d = std::get<double>(v);
    } else if (std::holds_alternative<std::int64_t>(v)) {
      // Integer values become doubles. uint64 values above 2^53 lose precision.
      event.d = static_cast<double>(std::get<std::int64_t>(v));
    } else if (std::holds_alternative<std::uint64_t>(v)) {
      event.d = static_cast<double>(std::get<std::uint64_t>(v));
    } else if (!std::holds_alternative<JsonNull>(v)) {
      return std::nullopt;
    }
  }
  if (auto s = members->find("s"); s != members->end()) {
    if (std::holds_alternative<std::string>(s->second)) event.s = std::get<std::string>(s->second);
    else if (!std::holds_alternative<JsonNull>(s->second)) return std::nullopt;
  }
  if (auto t = members->find("t"); t != members->end()) {
    const JsonScalar& v = t->second;
    if (std::holds_alternative<std::uint64_t>(v)) {
      event.t = std::get<std::uint64_t>(v);
    } else if (std::holds_alternative<std::int64_t>(v) && std::get<std::int64_t>(v) >= 0) {
      event.t = static_cast<std::uint64_t>(std::get<std::int64_t>(v));
    } else if (!std::holds_alternative<JsonNull>(v)) {
      return std::nullopt;  // negative, fractional, too large or not a number
    }
  }
  return event;
}

}  // namespace varnel::telemetry
