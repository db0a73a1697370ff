// The running window's side of the single-instance hand-over: later launches are served on the
// main loop as their bytes arrive, so a sender that is slow, silent or stuck never holds up the
// window or the page's commands.
//
// Threads: create, use and destroy on the thread whose GLib main context is the thread default
// (the main thread); the callback runs there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>

#include <glib.h>

#include "platform/instance_guard.h"

namespace varnel::desktop::shell {

// How long a later launch gets to hand over: ours send at once, in a few milliseconds.
inline constexpr std::chrono::milliseconds kSenderTimeLimit = std::chrono::seconds(2);
// Senders read at the same time; further ones are turned away until some finish.
inline constexpr std::size_t kMaxSenders = 16;

class HandOverWatch {
 public:
  using Receive = std::function<void(const platform::HandOver&)>;

  // Watches `guard`'s listening socket (nothing to watch when it does not listen) and calls
  // `receive` with every complete hand-over. A sender is dropped when it is malformed, larger
  // than a hand-over may be, or not finished within `sender_time_limit`. `guard` must outlive
  // the watch.
  HandOverWatch(platform::InstanceGuard& guard, Receive receive,
                std::chrono::milliseconds sender_time_limit = kSenderTimeLimit);
  HandOverWatch(const HandOverWatch&) = delete;
  HandOverWatch& operator=(const HandOverWatch&) = delete;
  // Stops watching and closes the senders still being read.
  ~HandOverWatch();

  // Senders being read now.
  std::size_t pending() const { return senders_.size(); }

 private:
  struct Sender {
    HandOverWatch* watch;
    platform::HandOverConnection connection;
    guint input_source = 0;
    guint time_limit_source = 0;
  };
  static gboolean on_listening(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_input(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_time_limit(gpointer data);
  void take_waiting_senders();
  void drop(Sender* sender);

  platform::InstanceGuard& guard_;
  Receive receive_;
  std::chrono::milliseconds sender_time_limit_;
  guint listening_source_ = 0;
  std::list<Sender> senders_;
};

}  // namespace varnel::desktop::shell
