// What the strict JSON reader costs on hostile shapes: deep nesting with many repeated keys
// (an update answer or a settings file built to exhaust memory) and a long statement whose
// every transaction repeats an unknown key. Each shape is read in a child process, as its caller
// reads it (parse, then the caller's check for repeated fields of the top object), so the peak
// memory printed is that shape's alone besides the bench's own 10 MB or so. A child that passes
// the memory limit is stopped.
//
// Then Claude Desktop's configuration at its largest readable size (just under 4 MiB) in a few
// shapes, each holding our entry: what the settings dialog's status read (mcp_info) costs, against
// the whole document that adding or removing the entry reads. Peak memory there is the growth
// during the read alone (the child's peak is reset just before it), and "x text" its multiple of
// the file's size.
// Usage: json_bench [strict|claude] [memory limit in MiB, default 3072]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "bench/bench_util.h"
#include "desktop/mcp_registration.h"
#include "varnel-core/strict_json.h"

namespace {

// Everything a child wrote into the pipe end `fd`, which is closed after.
std::string read_and_close(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

using varnel::bench::Clock;
using varnel::bench::seconds_since;

// `depth` objects each holding the next under "a", the innermost holding the key "k" `repeats`
// times: every repeat is read at the bottom of the whole path.
std::string deep_repeats(int depth, int repeats) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "{";
  for (int i = 0; i < repeats; ++i) text += "\"k\":0,";
  text += "\"k\":0}";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

// A statement whose transactions each carry an unknown key twice (allowed, skipped).
std::string statement_with_repeats(int rows) {
  std::string text = "{\"transactions\":[";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) text += ',';
    text += "{\"date\":\"2024-03-01\",\"description\":\"CARD " + std::to_string(i) +
            "\",\"amountCents\":-100,\"balanceCents\":null,\"signCertain\":true,"
            "\"memo\":1,\"memo\":2}";
  }
  return text + "],\"docType\":\"statement\"}";
}

struct Shape {
  const char* name;
  std::string text;
  bool each_transaction;  // check every transaction's fields, as the statement decoder does
};

// The child's work: what became of the shape, written to `out`. Exit status 3: out of memory.
int read_shape(const Shape& shape, int out) {
  std::string result;
  try {
    auto document = varnel::StrictJson::parse(shape.text);
    if (!document) {
      result = "refused: " + document.error().substr(0, 60);
    } else {
      static constexpr std::string_view kFields[] = {"latest", "url", "notes", "minSupported"};
      (void)varnel::refuse_repeated_fields(document->root(), kFields);
      result = "read";
      if (shape.each_transaction) {
        static constexpr std::string_view kTransaction[] = {"date", "description", "amountCents",
                                                            "balanceCents", "signCertain"};
        const varnel::StrictJsonRef rows = document->root().member("transactions");
        for (std::size_t i = 0; i < rows.value().size(); ++i)
          if (!varnel::refuse_repeated_fields(rows.element(i), kTransaction)) result = "refused";
      }
    }
  } catch (const std::bad_alloc&) {
    return 3;
  }
  return write(out, result.data(), result.size()) < 0 ? 1 : 0;
}

int strict_shapes(long limit_mib) {
  const Shape shapes[] = {
      {"update answer: 4,000 levels, 40,000 repeats", deep_repeats(4000, 40000), false},
      {"update answer: 5,000 levels, 57,000 repeats", deep_repeats(5000, 57000), false},
      {"settings.json: 2,200 levels, 20,000 repeats", deep_repeats(2200, 20000), false},
      {"128 levels, 170,000 repeats", deep_repeats(127, 170000), false},
      {"statement: 50,000 rows, a key repeated in each", statement_with_repeats(50000), true},
  };
  std::printf("%-48s %8s %9s %10s  %s\n", "shape", "size", "time", "peak RSS", "result");
  for (const Shape& shape : shapes) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return std::perror("pipe"), 1;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return std::perror("fork"), 1;
    if (child == 0) {
      close(pipe_ends[0]);
      const rlim_t bytes = static_cast<rlim_t>(limit_mib) << 20;
      const rlimit memory{bytes, bytes};
      setrlimit(RLIMIT_AS, &memory);
      _exit(read_shape(shape, pipe_ends[1]));
    }
    close(pipe_ends[1]);
    std::string result = read_and_close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double took = seconds_since(start);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
      result = "stopped at the " + std::to_string(limit_mib) + " MiB limit";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      result = "failed (status " + std::to_string(status) + ")";
    std::printf("%-48s %7.0fK %8.2fs %9.0fM  %s\n", shape.name, shape.text.size() / 1024.0, took,
                usage.ru_maxrss / 1024.0, result.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// --- Claude Desktop's configuration ---

constexpr std::size_t kConfigBytes = (4 << 20) - 4096;  // the reader takes up to 4 MiB
constexpr std::string_view kOurEntry =
    R"("corvalent-varnel": {"command": "/opt/varnel/varnel-mcp"})";

// {"mcpServers": {our entry, `item` 0, `item` 1, ...}} up to kConfigBytes.
std::string config_of_servers(const std::function<std::string(int)>& item) {
  std::string text = "{\"mcpServers\": {" + std::string(kOurEntry);
  for (int i = 0;; ++i) {
    std::string next = ",\n" + item(i);
    if (text.size() + next.size() + 2 > kConfigBytes) break;
    text += next;
  }
  return text + "}}";
}

// {"mcpServers": {our entry}, "history": [`item`, `item`, ...]} up to kConfigBytes.
std::string config_with_list(std::string_view item) {
  std::string text = "{\"mcpServers\": {" + std::string(kOurEntry) + "}, \"history\": [";
  const std::size_t count = (kConfigBytes - text.size() - 2) / (item.size() + 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + "]}";
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::uint64_t status_kilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
      return std::stoull(line.substr(length + 1));
  return 0;
}

// Runs `work` in a child; prints its time and the growth of its peak memory.
void measure(const char* shape, const char* reader, std::size_t bytes, long limit_mib,
             const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::perror("pipe");
  const pid_t child = fork();
  if (child < 0) return std::perror("fork");
  if (child == 0) {
    close(pipe_ends[0]);
    const rlim_t limit = (status_kilobytes("VmSize") << 10) + (static_cast<rlim_t>(limit_mib) << 20);
    const rlimit memory{limit, limit};
    setrlimit(RLIMIT_AS, &memory);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts at the present size
    const std::uint64_t before = status_kilobytes("VmRSS");
    const auto start = Clock::now();
    std::string result;
    try {
      result = work();
    } catch (const std::bad_alloc&) {
      _exit(3);
    }
    const double took = seconds_since(start);
    const std::uint64_t peak = status_kilobytes("VmHWM");
    result = std::to_string(took) + " " + std::to_string(peak > before ? peak - before : 0) +
             " " + result;
    _exit(write(pipe_ends[1], result.data(), result.size()) < 0 ? 1 : 0);
  }
  close(pipe_ends[1]);
  std::string answer = read_and_close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    std::printf("%-34s %-22s stopped at the %ld MiB limit\n", shape, reader, limit_mib);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%-34s %-22s failed (status %d)\n", shape, reader, status);
  } else {
    double took = 0, peak_kib = 0;
    char result[64] = {};
    std::sscanf(answer.c_str(), "%lf %lf %63s", &took, &peak_kib, result);
    std::printf("%-34s %-22s %7.0fK %8.3fs %8.1fM %7.1fx  %s\n", shape, reader, bytes / 1024.0,
                took, peak_kib / 1024.0, peak_kib * 1024.0 / static_cast<double>(bytes), result);
  }
  std::fflush(stdout);
}

int claude_shapes(long limit_mib) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("json_bench." + std::to_string(getpid()));
  fs::create_directories(home / "Claude");
  varnel::desktop::McpPlaces places;
  places.config_home = home;
  const fs::path config = *varnel::desktop::claude_config_paths(places);

  struct ClaudeShape {
    const char* name;
    std::function<std::string()> make;
  };
  const ClaudeShape shapes[] = {
      {"many servers (41,000)",
       [] {
         return config_of_servers([](int i) {
           const std::string n = std::to_string(i);
           return "\"server-" + n + "\": {\"command\": \"npx\", \"args\": [\"-y\", \"@tools/server-" +
                  n + "\"], \"env\": {\"TOKEN\": \"t" + n + "\"}}";
         });
       }},
      {"long strings (4 x 1,000 KiB)",
       [] {
         const std::string long_text(1000 << 10, 'a');
         return config_of_servers([&](int i) {
           return "\"server-" + std::to_string(i) + "\": {\"command\": \"" + long_text + "\"}";
         });
       }},
      {"deep arrays (120 levels each)", [] { return config_with_list(nested_arrays(120)); }},
      {"empty objects", [] { return config_with_list("{}"); }},
      {"small numbers", [] { return config_with_list("0"); }},
  };
  std::printf("%-34s %-22s %8s %9s %9s %8s  %s\n", "shape", "reader", "size", "time",
              "peak", "x text", "result");
  for (const ClaudeShape& shape : shapes) {
    std::size_t bytes = 0;
    {
      const std::string text = shape.make();
      bytes = text.size();
      std::ofstream(config, std::ios::binary) << text;
    }
    measure(shape.name, "status (mcp_info)", bytes, limit_mib, [&] {
      return varnel::desktop::mcp_info(places)["claudeConfigured"].dump();
    });
    measure(shape.name, "whole document", bytes, limit_mib, [&] {
      const auto document = varnel::desktop::read_claude_config(places);
      return std::string(document ? "read" : "unread");
    });
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view which = argc > 1 ? argv[1] : "";
  const bool named = which == "strict" || which == "claude";
  const int limit_arg = named ? 2 : 1;
  const long limit_mib = argc > limit_arg ? std::atol(argv[limit_arg]) : 3072;
  if (which != "claude" && strict_shapes(limit_mib) != 0) return 1;
  if (which != "strict") {
    if (which.empty()) std::printf("\n");
    return claude_shapes(limit_mib);
  }
  return 0;
}
