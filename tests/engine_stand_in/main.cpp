// A stand-in for llama-server that the engine tests start as the OCR engine. It takes the
// engine's exact command line, listens where it is told, answers GET /health with 503 while it
// "loads" and 200 afterwards, and answers POST /v1/chat/completions with OTSL markup.
//
// What it does is set through the environment, which the engine inherits from the test:
//   VARNEL_STAND_IN_DIR              folder for its records and per-request replies (below)
//   VARNEL_STAND_IN_LOADING_MS       answer /health with 503 for this long after the start
//   VARNEL_STAND_IN_EXIT_CODE        exit with this code during start-up ...
//   VARNEL_STAND_IN_EXIT_AFTER_MS    ... this long after the start (default 0)
//   VARNEL_STAND_IN_CHILD            "1": start a child process of its own (it sleeps)
//   VARNEL_STAND_IN_EXIT_ON_REQUEST  N: die on the N-th chat request without answering
//   VARNEL_STAND_IN_ANSWER           the answer text (default: a small OTSL table)
// Records written into the folder: argv.txt (one argument a line), pid.txt (its process id),
// starts.txt (a line per start), health.txt (the status of each probe, a line each), child.pid,
// request-N.json and request-N.type (body and Content-Type of the N-th chat request, from 1).
// Per-request replies, read from the folder when present: reply-status (a status code),
// reply-body (the body sent as it is), reply-truncate (announce a longer body, then hang up),
// reply-delay-ms (wait this long before answering).
//
// Exit codes: 1 like llama-server for an unreadable chat template or a port it cannot bind,
// 2 for a command line other than the engine's.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine_stand_in/spawn_child.h"

namespace {

const char* kDefaultAnswer = "<fcel>Date<fcel>Description<fcel>Amount<nl>"
                             "<fcel>03/01<fcel>Coffee<fcel>-4.50<nl>";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

long env_number(const char* name, long fallback) {
  const auto value = env(name);
  return value ? std::strtol(value->c_str(), nullptr, 10) : fallback;
}

std::filesystem::path record_dir() { return env("VARNEL_STAND_IN_DIR").value_or(""); }

void append_record(const std::string& name, const std::string& text) {
  if (record_dir().empty()) return;
  std::ofstream(record_dir() / name, std::ios::app) << text;
}

void write_record(const std::string& name, const std::string& text) {
  if (record_dir().empty()) return;
  std::ofstream(record_dir() / name, std::ios::trunc) << text;
}

std::optional<std::string> read_reply_file(const std::string& name) {
  if (record_dir().empty()) return std::nullopt;
  std::ifstream in(record_dir() / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool is_engine_command_line(const std::vector<std::string>& args) {
  if (args.size() != 15) return false;
  const char* fixed[][2] = {{"0", "-m"},      {"2", "--mmproj"}, {"4", "--host"},
                            {"6", "--port"},  {"8", "--jinja"},  {"9", "--chat-template-file"},
                            {"11", "-c"},     {"12", "16384"},   {"13", "-ngl"}};
  for (const auto& [index, text] : fixed)
    if (args[std::stoul(index)] != text) return false;
  return true;
}

int run_engine(const std::vector<std::string>& args) {
  std::string lines;
  for (const auto& arg : args) lines += arg + "\n";
  write_record("argv.txt", lines);
  write_record("pid.txt", std::to_string(getpid()) + "\n");
  append_record("starts.txt", "start\n");
  if (!is_engine_command_line(args)) return 2;
  const std::string host = args[5];
  const int port = std::stoi(args[7]);
  if (!std::ifstream(args[10])) return 1;  // llama-server reads the template before anything

  if (env("VARNEL_STAND_IN_CHILD") == "1") {
    const long child = spawn_sleeping_child();
    write_record("child.pid", std::to_string(child) + "\n");
  }

  const auto started = std::chrono::steady_clock::now();
  const auto loading = std::chrono::milliseconds(env_number("VARNEL_STAND_IN_LOADING_MS", 0));
  if (const auto code = env("VARNEL_STAND_IN_EXIT_CODE")) {
    const int exit_code = std::atoi(code->c_str());
    const auto after = std::chrono::milliseconds(env_number("VARNEL_STAND_IN_EXIT_AFTER_MS", 0));
    std::thread([exit_code, after] {
      std::this_thread::sleep_for(after);
      std::_Exit(exit_code);
    }).detach();
  }
  const long exit_on_request = env_number("VARNEL_STAND_IN_EXIT_ON_REQUEST", 0);
  const std::string answer = env("VARNEL_STAND_IN_ANSWER").value_or(kDefaultAnswer);

  std::mutex records;
  std::atomic<long> requests{0};
  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& response) {
    const bool ready = std::chrono::steady_clock::now() - started >= loading;
    response.status = ready ? 200 : 503;
    response.set_content(ready ? R"({"status":"ok"})" : R"({"error":"Loading model"})",
                         "application/json");
    std::lock_guard lock(records);
    append_record("health.txt", std::to_string(response.status) + "\n");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& request,
                                          httplib::Response& response) {
    const long number = ++requests;
    {
      std::lock_guard lock(records);
      write_record("request-" + std::to_string(number) + ".json", request.body);
      write_record("request-" + std::to_string(number) + ".type",
                   request.get_header_value("Content-Type"));
    }
    if (number == exit_on_request) std::_Exit(1);  // dies with the request unanswered
    if (const auto delay = read_reply_file("reply-delay-ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(*delay)));
    if (read_reply_file("reply-truncate")) {
      response.set_content_provider(
          1000, "application/json",
          [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // hang up with most of the body unsent
            sink.write(R"({"choices")", 10);
            return true;
          });
      return;
    }
    if (const auto status = read_reply_file("reply-status")) response.status = std::stoi(*status);
    if (const auto body = read_reply_file("reply-body")) {
      response.set_content(*body, "application/json");
      return;
    }
    // The shape of a llama-server reply, with fields we ignore around the one we read.
    std::ostringstream json;
    std::string escaped;
    for (char c : answer) {
      if (c == '"' || c == '\\') escaped += '\\';
      if (c == '\n') {
        escaped += "\\n";
        continue;
      }
      escaped += c;
    }
    json << R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":")" << escaped
         << R"(","role":"assistant"}}],"created":1,"model":"stand-in","object":"chat.completion"})";
    response.set_content(json.str(), "application/json");
  });
  if (!server.bind_to_port(host, port)) return 1;
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--child") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return run_engine(args);
}
