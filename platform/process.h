// Child processes: start a program detached from our terminal and streams, ask whether it has
// ended, end it together with the processes it started, and wait for it.
//
// A child runs in a process group of its own, so ending the group ends the child and every
// process it started that stayed in the group. A ChildProcess is used by one thread at a time;
// kill_process_tree may be called from any thread, with a bare process id.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::platform {

class ChildProcess {
 public:
  // Starts `program` (a path, not searched in PATH) with `arguments` (argv[1..], each passed
  // unchanged), with standard input, output and error on the null device, no other open file
  // of ours, default signal handling, and the working folder and environment of this process.
  // The child leads a new process group, and its id is the program's own (no process stands in
  // between).
  // The system ends the child (SIGKILL) when the THREAD that called spawn ends: when this
  // process exits, crashes or is killed, and also when only that thread returns. So start
  // children from a thread that lives as long as they may run: the desktop program starts its
  // engine on the extraction worker, which lives for the whole run, and varnel-mcp on its main
  // thread. Processes that the child starts itself are not covered; kill_tree reaches them.
  // With `id_record`, the child's id is stored there (an atomic exchange) before the program
  // begins to run, and set back to 0 when it cannot start: whoever ends the recorded child from
  // another thread or a signal handler (end_child_on_termination_signals) never misses a program
  // that already runs (a record made after spawn returns misses a signal that comes between).
  // Error: the operating system's message, e.g. "No such file or directory".
  static std::expected<ChildProcess, std::string> spawn(
      const std::filesystem::path& program, const std::vector<std::string>& arguments,
      std::atomic<std::uint32_t>* id_record = nullptr);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the process group and waits for the child when that has not been done yet, so a
  // dropped child never outlives its handle.
  ~ChildProcess();

  // The operating system's process id (also the id of its process group).
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }

  // The exit code when the child has ended, without waiting; nothing while it runs or when the
  // system cannot tell. A child ended by a signal reports 128 + the signal number, as shells do.
  // The ended child is not reaped here, so its id stays reserved until wait().
  std::optional<std::uint32_t> exit_code_if_ended();

  // Ends the child and its process group at once (SIGKILL). Failures, for instance because
  // everything has already ended, are ignored.
  void kill_tree();

  // Waits without limit for the child to end, reaps it and returns its exit code (as in
  // exit_code_if_ended); nothing when waiting fails. Later calls return the same code.
  std::optional<std::uint32_t> wait();

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  int pid_ = 0;                   // 0 after a move
  bool reaped_ = false;
  std::optional<std::uint32_t> exit_code_;
};

// Starts `program` (looked up in PATH when the name holds no "/") with `arguments`, detached:
// in a session of its own, with null streams and none of our other files, so that neither the
// end of this program nor a kill of one of our process groups ends it. Nobody waits for it; its
// exit status is collected in the background so it leaves no zombie.
// Error: the operating system's message, e.g. "No such file or directory".
std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& arguments);

// Ends the process `pid` and the processes of its process group (SIGKILL), without waiting.
// For the exit handler of the desktop program, which holds only the engine's id. Does nothing
// for 0; failures are ignored.
void kill_process_tree(std::uint32_t pid);

// Makes SIGTERM, SIGINT and SIGHUP end this process as they would by default, but only after ending
// the process group of the child whose id `child_pid` holds (taken by an atomic exchange with 0;
// nothing to end when it is 0) and waiting for that child. Start the child with `child_pid` as
// spawn's id record, so the id is there before the program runs. For varnel-mcp, whose client ends
// it with a signal: the engine must not outlive it, holding its memory and its port. `child_pid`
// must live as long as the process. Call once, from the main thread.
void end_child_on_termination_signals(std::atomic<std::uint32_t>& child_pid);

}  // namespace varnel::platform
