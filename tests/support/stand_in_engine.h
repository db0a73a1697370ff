// Test support: for tests that run the stand-in OCR engine (tests/engine_stand_in) as a real
// child process: the variables that steer it, the files it is started with, the replies it
// gives, the statement it reads from the scanned page, and the guard that ends it when the test
// program dies. Tests only.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extract/engine.h"
#include "tests/support/file_bytes.h"

namespace varnel::testing {

// A scanned statement read without its empty cells and balances, as vision models often answer:
// every amount lands in one column, and two rows of 100.00 leave the tie-out two ways to
// reconcile, so the signs are settled by the PP-OCR column double-check.
inline constexpr std::string_view kScanWithoutColumns =
    "<fcel>Account number 99990000<nl>"
    "<fcel>Opening balance<fcel>1,000.00<nl>"
    "<fcel>Date<fcel>Description<fcel>Debit<fcel>Credit<nl>"
    "<fcel>03/04/2024<fcel>GROCERY STORE<fcel>100.00<nl>"
    "<fcel>03/09/2024<fcel>SALARY PAYMENT<fcel>100.00<nl>"
    "<fcel>03/15/2024<fcel>ELECTRIC UTILITY<fcel>50.00<nl>"
    "<fcel>Closing balance<fcel>950.00<nl>";

// Unsets every variable that makes the stand-in load slowly, exit, start a child, fail a request
// or give a fixed answer, so the next engine started behaves. The engine inherits the
// environment at its start.
inline void unset_stand_in_behaviour() {
  for (const char* name : {"VARNEL_STAND_IN_LOADING_MS", "VARNEL_STAND_IN_EXIT_CODE",
                           "VARNEL_STAND_IN_EXIT_AFTER_MS", "VARNEL_STAND_IN_CHILD",
                           "VARNEL_STAND_IN_EXIT_ON_REQUEST", "VARNEL_STAND_IN_ANSWER"})
    unsetenv(name);
}

// Writes a model named `model_name`, "mmproj.gguf" and "chat_template.jinja" into `folder` (which
// must exist) and returns a configuration that starts `server` with them; the other fields keep
// their defaults.
inline extract::EngineConfig write_engine_files(const std::filesystem::path& folder,
                                                std::string_view model_name,
                                                const std::filesystem::path& server) {
  write_file_bytes(folder / model_name, "GGUF");
  write_file_bytes(folder / "mmproj.gguf", "GGUF");
  write_file_bytes(folder / "chat_template.jinja", "{{ messages }}");
  extract::EngineConfig config;
  config.server = server;
  config.chat_template = folder / "chat_template.jinja";
  config.model = folder / model_name;
  config.mmproj = folder / "mmproj.gguf";
  return config;
}

// Makes the stand-in recording into `records` answer every following page with `otsl`, in
// llama-server's reply shape.
inline void write_engine_answer(const std::filesystem::path& records, std::string_view otsl) {
  const nlohmann::json reply = {{"choices",
                                 {{{"finish_reason", "stop"},
                                   {"index", 0},
                                   {"message", {{"content", otsl}, {"role", "assistant"}}}}}},
                                {"object", "chat.completion"}};
  write_file_bytes(records / "reply-body", reply.dump());
}

// When the test program dies of a fault, its engine would live on and keep the fixed port from
// every later run; ends the engine's process group first (kill is safe in a signal handler).
extern "C" inline void stop_engine_and_die(int signal_number) {
  if (const std::uint32_t pid = extract::engine_pid.exchange(0); pid != 0) {
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Installs stop_engine_and_die for aborts (failed assertions, sanitizer reports) and, outside
// sanitizer builds, for faults; the sanitizers report faults themselves, then abort.
inline void stop_engine_when_dying() {
  ::signal(SIGABRT, stop_engine_and_die);
#ifndef VARNEL_SANITIZE
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(fault, stop_engine_and_die);
#endif
}

}  // namespace varnel::testing
