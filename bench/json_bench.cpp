// What the strict JSON reader costs on hostile shapes: deep nesting with many repeated keys
// (an update answer or a settings file built to exhaust memory) and a long statement whose
// every transaction repeats an unknown key. Each shape is read in a child process, as its caller
// reads it (parse, then the caller's check for repeated fields of the top object), so the peak
// memory printed is that shape's alone besides the bench's own 10 MB or so. A child that passes
// the memory limit is stopped.
// Usage: json_bench [memory limit in MiB, default 3072]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "bench/bench_util.h"
#include "varnel-core/strict_json.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const long limit_mib = argc > 1 ? std::atol(argv[1]) : 3072;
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
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    close(pipe_ends[0]);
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
