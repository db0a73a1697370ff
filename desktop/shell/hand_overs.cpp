/*
 * Serves later launches' hand-overs on the GLib main loop. When the listening socket is ready,
 * every waiting connection is accepted, and each accepted Sender gets an input watch and a
 * time-limit timer. When one of the two ends the Sender, drop removes the other source. Senders
 * live in a std::list, so the pointers handed to GLib stay valid while others are added or erased.
 */
#include "desktop/shell/hand_overs.h"

#include <glib-unix.h>

namespace varnel::desktop::shell {

HandOverWatch::HandOverWatch(platform::InstanceGuard& guard, Receive receive,
                             std::chrono::milliseconds sender_time_limit)
    : guard_(guard), receive_(std::move(receive)), sender_time_limit_(sender_time_limit) {
  // A guard that does not listen reports a negative fd; then no source is added and
  // listening_source_ stays 0.
  if (guard_.listening_fd() >= 0)
    listening_source_ = g_unix_fd_add(guard_.listening_fd(), G_IO_IN, on_listening, this);
}

HandOverWatch::~HandOverWatch() {
  if (listening_source_ != 0) g_source_remove(listening_source_);
  while (!senders_.empty()) drop(&senders_.front());
}

gboolean HandOverWatch::on_listening(gint, GIOCondition, gpointer data) {
  static_cast<HandOverWatch*>(data)->take_waiting_senders();
  return G_SOURCE_CONTINUE;
}

void HandOverWatch::take_waiting_senders() {
  // Accepts until no connection waits, so one wake-up takes in a whole burst of launches.
  while (auto connection = guard_.accept()) {
    // Turned away: its launch then starts a window of its own, which beats a window that
    // cannot answer.
    if (senders_.size() >= kMaxSenders) continue;
    Sender& sender = senders_.emplace_back(Sender{this, std::move(*connection)});
    sender.input_source = g_unix_fd_add(sender.connection.fd(), G_IO_IN, on_input, &sender);
    sender.time_limit_source = g_timeout_add(
        static_cast<guint>(sender_time_limit_.count()), on_time_limit, &sender);
  }
}

gboolean HandOverWatch::on_input(gint, GIOCondition, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  using State = platform::HandOverConnection::State;
  const State state = sender->connection.read_available();
  if (state == State::Reading) return G_SOURCE_CONTINUE;
  HandOverWatch* watch = sender->watch;
  // Drop first: the callback may take its time, and the sender has its acknowledgement.
  const platform::HandOver hand_over = sender->connection.hand_over();
  // Zeroed so drop leaves this source alone: GLib removes it itself when the callback returns
  // G_SOURCE_REMOVE.
  sender->input_source = 0;  // ends with this callback's answer
  watch->drop(sender);
  // The hand-over was copied out before drop destroyed the Sender, so receive_ touches nothing
  // freed. Only a Received state reaches receive_; any other final state just drops the sender.
  if (state == State::Received) watch->receive_(hand_over);
  return G_SOURCE_REMOVE;
}

gboolean HandOverWatch::on_time_limit(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  sender->time_limit_source = 0;  // ends with this callback's answer
  sender->watch->drop(sender);
  return G_SOURCE_REMOVE;
}

void HandOverWatch::drop(Sender* sender) {
  if (sender->input_source != 0) g_source_remove(sender->input_source);
  if (sender->time_limit_source != 0) g_source_remove(sender->time_limit_source);
  // Erasing by address destroys the Sender, so no caller may use the pointer afterwards.
  senders_.remove_if([sender](const Sender& candidate) { return &candidate == sender; });
}

}  // namespace varnel::desktop::shell
