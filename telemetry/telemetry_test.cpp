/*
 * Tests for the telemetry header: how numbers and events are written as JSON, which queue-file
 * lines are read back or rejected, and how the channel behaves. The channel tests cover stamping
 * events with the handle's launch id and elapsed time, silent drops once the receiver is gone, the
 * end of receiving once every sender is gone, and each sender's order when several threads send at
 * once.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace varnel::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(JsonNumber, WritesShortestRoundTripForm) {
  struct Case { double value; std::string_view want; };
  // The cases sit on both sides of each boundary. 1e15 is written in full while 1e16 takes the
  // exponent form, and 0.00001 stays decimal while 0.000001 becomes 1e-6. Negative zero keeps its
  // sign, and all three non-finite values give null.
  const Case cases[] = {
      {5320, "5320.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1234.5678, "1234.5678"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json_number(c.value), c.want);
  }
}

TEST(EventJson, WritesQueueAndUploadForms) {
  struct Case { Event event; std::string_view queue; std::string_view upload; };
  const Case cases[] = {
      {{"extract_run", 5320, "3fa9c07d12e45b60", 81234},
       R"({"e":"extract_run","d":5320.0,"s":"3fa9c07d12e45b60","t":81234})",
       R"({"d":5320.0,"e":"extract_run","s":"3fa9c07d12e45b60","t":81234})"},
      {{"app_open", std::nullopt, "00ff", 0}, R"({"e":"app_open","s":"00ff","t":0})",
       R"({"e":"app_open","s":"00ff","t":0})"},
      {{"x", std::nan(""), std::nullopt, std::nullopt}, R"({"e":"x","d":null})",
       R"({"d":null,"e":"x"})"},
      {{"a\"b\\c\n\r\t\b\f\x01\x1f\xc3\xa9/", std::nullopt, std::nullopt,
        18446744073709551615ull},
       R"({"e":"a\"b\\c\n\r\t\b\f\u0001\u001f)" "\xc3\xa9" R"(/","t":18446744073709551615})",
       R"({"e":"a\"b\\c\n\r\t\b\f\u0001\u001f)" "\xc3\xa9" R"(/","t":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    EXPECT_EQ(event_queue_json(c.event), std::optional<std::string>(c.queue));
    EXPECT_EQ(event_upload_json(c.event), std::optional<std::string>(c.upload));
  }
  // An invalid UTF-8 byte in "e" yields no text at all rather than an escaped form.
  EXPECT_EQ(event_queue_json({"bad\xff", std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
}

TEST(ParseQueueLine, ReadsValidLinesAndSkipsInvalidOnes) {
  struct Case { std::string_view line; std::optional<Event> want; };
  // Accepted lines may have keys in any order, white space around the object (a trailing CR LF
  // included), and explicit nulls, which read as absent fields. Unknown values are skipped even
  // when nested ones use the known key names. A known key given twice is rejected even when its
  // second value is null.
  const Case cases[] = {
      {R"({"e":"extract_run","d":5320.0,"s":"3fa9c07d12e45b60","t":81234})",
       Event{"extract_run", 5320, "3fa9c07d12e45b60", 81234}},
      {R"( {"t":5,"e":"a","d":3} )" "\t\r\n", Event{"a", 3, std::nullopt, 5}},
      {R"({"e":"a","d":null,"s":null,"t":null})", Event{"a", std::nullopt, std::nullopt,
                                                      std::nullopt}},
      {R"({"e":"a","x":{"e":1,"y":[1,{"d":2}]},"z":[]})", Event{"a", std::nullopt, std::nullopt,
                                                               std::nullopt}},
      {R"({"e":"a","t":18446744073709551615})",
       Event{"a", std::nullopt, std::nullopt, 18446744073709551615ull}},
      {R"({"e":"a","d":-1e300})", Event{"a", -1e300, std::nullopt, std::nullopt}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"d":1})", std::nullopt},                       // no "e"
      {R"({"e":null})", std::nullopt},
      {R"({"e":5})", std::nullopt},
      {R"({"e":"a","t":-1})", std::nullopt},
      {R"({"e":"a","t":1.5})", std::nullopt},
      {R"({"e":"a","t":18446744073709551616})", std::nullopt},  // does not fit in 64 bits
      {R"({"e":"a","d":"1"})", std::nullopt},
      {R"({"e":"a","s":1})", std::nullopt},
      {R"({"e":"a","e":"b"})", std::nullopt},
      {R"({"e":"a","d":1,"d":null})", std::nullopt},
      {R"({"e":"a"} x)", std::nullopt},
      {R"({"e":"a"}{})", std::nullopt},
      {R"(["e"])", std::nullopt},
      {R"("e")", std::nullopt},
      {"{\"e\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_queue_line(c.line), c.want);
  }
  // Unknown keys may repeat: only the four known ones are checked.
  EXPECT_TRUE(parse_queue_line(R"({"e":"a","x":1,"x":2})"));
}

TEST(ParseQueueLine, ReadsBackWhatWasWritten) {
  // The values cover both written number forms, the exponent and the plain decimal, so each must
  // parse back to the same double.
  for (const double d : {0.1, 1e16, 1.5e-7, 5320.0, -0.0, 123456.789}) {
    const Event event{"n", d, "s", 7};
    EXPECT_EQ(parse_queue_line(*event_queue_json(event)), event) << d;
  }
}

TEST(Telemetry, TracksEventsStampedWithTheHandle) {
  auto [telemetry, receiver] = make_telemetry_channel("0123456789abcdef");
  // The copy sends on the same channel with the same launch id, so both events reach the one
  // receiver in send order. The final try_receive finding nothing shows exactly two messages were
  // queued.
  Telemetry copy = telemetry;
  track(telemetry, "app_open");
  track_value(copy, "batch_run", 3);
  auto first = receiver.try_receive();
  auto second = receiver.try_receive();
  ASSERT_TRUE(first && second);
  const Event& open = std::get<Event>(*first);
  const Event& batch = std::get<Event>(*second);
  EXPECT_EQ(open.e, "app_open");
  EXPECT_EQ(open.d, std::nullopt);
  EXPECT_EQ(open.s, "0123456789abcdef");
  EXPECT_EQ(batch.e, "batch_run");
  EXPECT_EQ(batch.d, 3.0);
  EXPECT_EQ(batch.s, "0123456789abcdef");
  EXPECT_LE(*open.t, *batch.t);
  EXPECT_EQ(copy.launch_id, telemetry.launch_id);
  EXPECT_EQ(copy.started, telemetry.started);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Telemetry, StampsElapsedMillisecondsAndZeroBeforeTheStart) {
  const auto now = std::chrono::steady_clock::now();
  auto past = make_telemetry_channel("a", now - 5s);
  auto future = make_telemetry_channel("a", now + 1h);
  const Event late = new_event(past.telemetry, "x");
  // The upper bound leaves ten minutes of slack for a slow run, while the lower bound shows the
  // full five seconds are counted.
  EXPECT_GE(*late.t, 5000u);
  EXPECT_LT(*late.t, 5000u + 600000u);
  // A start instant in the future gives 0 rather than a wrapped-around value, and the
  // three-argument overload follows the same rule.
  EXPECT_EQ(new_event(future.telemetry, "x").t, 0u);
  EXPECT_EQ(new_event("id", now + 1h, "app_close").t, 0u);
}

TEST(Telemetry, SendAfterTheReceiverIsGoneDropsSilently) {
  auto channel = make_telemetry_channel("a");
  Telemetry telemetry = channel.telemetry;
  { TelemetryReceiver gone = std::move(channel.receiver); }
  // The receiver was destroyed at the end of the block above, so send reports failure.
  EXPECT_FALSE(telemetry.sender.send(Shutdown{}));
  track(telemetry, "after");  // nothing to see, nothing thrown
  Telemetry unconnected;
  track(unconnected, "nowhere");
  EXPECT_FALSE(unconnected.sender.send(SetEnabled{true}));
}

TEST(Telemetry, ReceiverEndsWhenEverySenderIsGone) {
  auto [telemetry, receiver] = make_telemetry_channel("a");
  std::thread sender([t = telemetry] { send_message(t, SetEnabled{true}); });
  // This leaves the thread's captured copy as the last sending end. Once that thread ends, receive
  // drains the queued message and then returns nothing.
  telemetry = Telemetry{};
  sender.join();
  EXPECT_EQ(receiver.receive(), std::optional<TelemetryMessage>(SetEnabled{true}));
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.receive_for(10s), std::nullopt);  // returns at once: nobody can send
  EXPECT_TRUE(receiver.disconnected());
}

TEST(Telemetry, ReceiveForTimesOutWhileSendersRemain) {
  auto [telemetry, receiver] = make_telemetry_channel("a");
  // The structured binding keeps a sender alive, so receive_for waits the whole 20 ms instead of
  // returning at once.
  EXPECT_EQ(receiver.receive_for(20ms), std::nullopt);
  EXPECT_FALSE(receiver.disconnected());
}

TEST(Telemetry, KeepsEachSendersOrderAcrossThreads) {
  auto [telemetry, receiver] = make_telemetry_channel("a");
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([t = telemetry, i] {
      for (int n = 0; n < kEach; ++n) track_value(t, "e" + std::to_string(i), n);
    });
  // Dropping the test's handle means the receive loop below ends only after every thread's
  // captured copy is gone.
  telemetry = Telemetry{};
  std::vector<double> next(kThreads, 0);
  int received = 0;
  while (auto message = receiver.receive()) {
    const Event& event = std::get<Event>(*message);
    // The digit after 'e' is the thread index; this works because kThreads is below 10.
    const int thread = event.e[1] - '0';
    // Each thread sends 0 to 499 in order, so any reordering within one sender fails here.
    EXPECT_EQ(event.d, next[thread]);
    next[thread] += 1;
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kThreads * kEach);
}

}  // namespace
}  // namespace varnel::telemetry
