// The real varnel-desktop-app in a private X server (started here with -displayfd, so parallel
// runs never share a display): its window, the hand-over of a second launch, a real file drop,
// and that quitting leaves no process behind. Every process a test starts belongs to a
// ChildProcess, which ends its whole group when the test ends, also on failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "tests/support/processes.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::platform::ChildProcess;

const fs::path kSource = VARNEL_SOURCE_DIR;
const fs::path kArtefacts = fs::path(VARNEL_BINARY_DIR) / "desktop/shell/window-test";

// The file's text; empty when it cannot be read. A file of /proc whose process ends while it is
// read fails with ESRCH, which the stream reports by throwing.
std::string read_text(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return {};
  }
}

bool wait_for(auto condition, std::chrono::seconds limit = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Processes whose environment holds `marker` (ours and everything they started).
std::vector<long> processes_with(const std::string& marker) {
  std::vector<long> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (varnel::testing::process_gone(std::stol(name))) continue;
    if (read_text(entry.path() / "environ").find(marker) != std::string::npos)
      found.push_back(std::stol(name));
  }
  return found;
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kArtefacts);
  }

  void SetUp() override {
    const fs::path display_file = home_.path() / "display";
    const fs::path xvfb_log = home_.path() / "xvfb.log";
    auto xvfb = ChildProcess::spawn(
        "/bin/sh",
        {"-c", "exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset > \"$1\" 2> \"$2\"",
         "sh", display_file.string(), xvfb_log.string()});
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    ASSERT_TRUE(wait_for([&] { return read_text(display_file).ends_with("\n"); }, 30s))
        << read_text(xvfb_log);
    display_ = ":" + read_text(display_file).substr(0, read_text(display_file).size() - 1);
    // On a loaded machine the program once found no display right after the server named it:
    // a client must get through before the program starts. -noreset above, because by default
    // the server resets when its last client (that probe) leaves, and a program connecting
    // during the reset finds no display.
    ASSERT_TRUE(wait_for(
        [&] { return varnel::testing::run_command("xdpyinfo -display " + display_).exit_code == 0; },
        30s))
        << "the X server on " << display_ << " does not answer: " << read_text(xvfb_log);

    for (const char* folder : {"config", "data", "runtime", "engine", "records", "docs"})
      fs::create_directories(home_.path() / folder);
    fs::permissions(home_.path() / "runtime", fs::perms::owner_all);
    fs::create_symlink(VARNEL_ENGINE_STAND_IN, home_.path() / "engine/llama-server");
    std::ofstream(home_.path() / "model.gguf") << "model";
    std::ofstream(home_.path() / "mmproj.gguf") << "projector";
    environment_ = {
        {"DISPLAY", display_},
        {"NO_AT_BRIDGE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
        {"XDG_DATA_HOME", (home_.path() / "data").string()},
        {"XDG_RUNTIME_DIR", (home_.path() / "runtime").string()},
        {"VARNEL_ENGINE_DIR", (home_.path() / "engine").string()},
        {"VARNEL_MODEL", (home_.path() / "model.gguf").string()},
        {"VARNEL_MMPROJ", (home_.path() / "mmproj.gguf").string()},
        {"VARNEL_STAND_IN_DIR", (home_.path() / "records").string()},
        {"VARNEL_TEST_MARKER", home_.path().string()},
    };
  }

  // A failed test may leave processes of the program behind (the stand-in engine's own child
  // is reached by nothing else): none outlives the test.
  void TearDown() override {
    for (const long pid : processes_with(home_.path().string()))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  // Starts the program in `folder` with `arguments`; its standard error goes to `log`.
  ChildProcess launch(const std::vector<std::string>& arguments, const fs::path& log,
                      const fs::path& folder = {}) {
    std::string command = "cd " + quoted((folder.empty() ? home_.path() : folder).string()) +
                          " && exec env";
    for (const auto& [name, value] : environment_) command += " " + quoted(name + "=" + value);
    command += " " + quoted(VARNEL_DESKTOP_APP);
    for (const auto& argument : arguments) command += " " + quoted(argument);
    command += " 2>> " + quoted(log.string());
    auto child = ChildProcess::spawn("/bin/sh", {"-c", command});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  std::string x(const std::string& command) {
    return varnel::testing::run_command("DISPLAY=" + display_ + " " + command).output;
  }

  std::optional<std::string> main_window() {
    std::optional<std::string> id;
    wait_for([&] {
      const std::string found = x("xdotool search --onlyvisible --name '^Corvalent Varnel$'");
      if (found.empty() || !std::isdigit(static_cast<unsigned char>(found[0]))) return false;
      id = found.substr(0, found.find('\n'));
      return true;
    });
    return id;
  }

  // Waits until the page is drawn, saving the window's picture to `picture`: a window of one
  // colour compresses to a few hundred bytes; the drawn page does not.
  bool page_drawn(const std::string& window, const fs::path& picture) {
    return wait_for([&] {
      x("import -window " + window + " " + quoted(picture.string()));
      std::error_code error;
      return fs::file_size(picture, error) > 10000u;
    });
  }

  // Waits until the log holds `count` lines "job N finished|failed".
  bool jobs_ended(const fs::path& log, std::size_t count) {
    return wait_for([&] {
      const std::string text = read_text(log);
      std::size_t ended = 0;
      for (auto at = text.find("varnel-desktop-app: job "); at != std::string::npos;
           at = text.find("varnel-desktop-app: job ", at + 1))
        ++ended;
      return ended >= count;
    });
  }

  // Ends the program the way the system does at log-out and checks nothing of it is left.
  void quit(ChildProcess& program) {
    ASSERT_FALSE(processes_with(home_.path().string()).empty()) << "the program is found";
    ::kill(static_cast<pid_t>(program.id()), SIGTERM);
    EXPECT_EQ(program.wait(), 0u);
    EXPECT_TRUE(wait_for([&] { return processes_with(home_.path().string()).empty(); }, 30s))
        << processes_with(home_.path().string()).size() << " processes left behind";
  }

  varnel::testing::TempFolder home_;
  std::optional<ChildProcess> xvfb_;
  std::string display_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

TEST_F(Window, OpensMainWindowWithItsTitleAndSizes) {
  const fs::path log = home_.path() / "program.log";
  ChildProcess program = launch({}, log);
  const auto window = main_window();
  ASSERT_TRUE(window) << read_text(log);
  EXPECT_NE(x("xprop -id " + *window + " WM_NAME").find("\"Corvalent Varnel\""), std::string::npos);
  const std::string info = x("xwininfo -id " + *window);
  EXPECT_NE(info.find("Width: 1080"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
  const std::string hints = x("xprop -id " + *window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 720 by 520"), std::string::npos) << hints;
  // The program's icon at each size the installer ships, whatever icon theme the desktop has.
  const std::string icon = x("xprop -len 1000000 -id " + *window + " _NET_WM_ICON");
  for (const char* size : {"Icon (32 x 32)", "Icon (128 x 128)", "Icon (256 x 256)"})
    EXPECT_NE(icon.find(size), std::string::npos) << size << " in " << icon.substr(0, 200);
  EXPECT_TRUE(page_drawn(*window, kArtefacts / "window.png")) << "the page was never drawn";
  quit(program);
}

TEST_F(Window, SecondLaunchHandsItsDocumentToTheRunningOneAndEnds) {
  const fs::path log = home_.path() / "program.log";
  ChildProcess program = launch({}, log);
  ASSERT_TRUE(main_window()) << read_text(log);
  std::ofstream(home_.path() / "docs/notes.txt") << "not a statement";

  // Questions and mistakes are the later launch's own: nothing of them reaches the window, so
  // the document handed over afterwards is its first job.
  for (const auto& [argument, code] : {std::pair{"--help", 0u}, {"--version", 0u}, {"--bogus", 2u}}) {
    ChildProcess asked = launch({argument}, home_.path() / "asked.log", home_.path() / "docs");
    EXPECT_EQ(asked.wait(), code) << argument;
  }
  ChildProcess second = launch({"notes.txt"}, home_.path() / "second.log", home_.path() / "docs");
  EXPECT_EQ(second.wait(), 0u);
  ASSERT_TRUE(jobs_ended(log, 1)) << read_text(log);
  EXPECT_NE(read_text(log).find("varnel-desktop-app: job 1 failed: unsupported file type: .txt"),
            std::string::npos)
      << read_text(log);
  EXPECT_EQ(read_text(home_.path() / "second.log"), "");
  quit(program);
}

TEST_F(Window, DroppedFilesAreQueuedAndThePageStays) {
  const fs::path log = home_.path() / "program.log";
  ChildProcess program = launch({}, log);
  const auto window = main_window();
  ASSERT_TRUE(window) << read_text(log);
  // A person drops files on a page they can see.
  ASSERT_TRUE(page_drawn(*window, home_.path() / "drawn.png")) << "the page was never drawn";
  const fs::path first = home_.path() / "docs/a b.txt";
  const fs::path second = home_.path() / "docs/c.txt";
  std::ofstream(first) << "a";
  std::ofstream(second) << "c";
  const std::string drop = std::string(VARNEL_XDND_DROP) + " " + *window + " " +
                           quoted(first.string()) + " " + quoted(second.string());
  auto dropped = varnel::testing::run_command("DISPLAY=" + display_ + " " + drop);
  ASSERT_EQ(dropped.exit_code, 0) << dropped.output;
  ASSERT_TRUE(jobs_ended(log, 2)) << read_text(log);
  // Had the view opened the dropped file, no page would be there to take a second drop.
  dropped = varnel::testing::run_command("DISPLAY=" + display_ + " " + drop);
  ASSERT_EQ(dropped.exit_code, 0) << dropped.output;
  ASSERT_TRUE(jobs_ended(log, 4)) << read_text(log);
  const std::string text = read_text(log);
  for (const char* id : {"1", "2", "3", "4"})
    EXPECT_NE(text.find(std::string("job ") + id + " failed: unsupported file type: .txt"),
              std::string::npos)
        << text;
  quit(program);
}

// The window asks its page before it closes; a page without edits not saved lets it go at once,
// and the program ends as when it is quit.
TEST_F(Window, CloseButtonEndsTheProgramWhenNoEditWouldBeLost) {
  const fs::path log = home_.path() / "program.log";
  ChildProcess program = launch({}, log);
  const auto window = main_window();
  ASSERT_TRUE(window) << read_text(log);
  ASSERT_TRUE(page_drawn(*window, home_.path() / "drawn.png")) << "the page was never drawn";
  auto closed = varnel::testing::run_command("DISPLAY=" + display_ + " " + VARNEL_WM_CLOSE + " " + *window);
  ASSERT_EQ(closed.exit_code, 0) << closed.output;
  ASSERT_TRUE(wait_for([&] { return program.exit_code_if_ended().has_value(); }, 60s))
      << "the window stayed open: " << read_text(log);
  EXPECT_EQ(program.wait(), 0u) << read_text(log);
  EXPECT_TRUE(wait_for([&] { return processes_with(home_.path().string()).empty(); }, 30s));
}

TEST_F(Window, QuittingWhileTheEngineLoadsLeavesNoProcessBehind) {
  environment_.push_back({"VARNEL_STAND_IN_LOADING_MS", "600000"});
  environment_.push_back({"VARNEL_STAND_IN_CHILD", "1"});
  const fs::path log = home_.path() / "program.log";
  ChildProcess program =
      launch({(kSource / "tests/documents/scanned.pdf").string()}, log);
  ASSERT_TRUE(main_window()) << read_text(log);
  // The job has started the engine (which started a process of its own) and waits for it.
  ASSERT_TRUE(wait_for([&] { return fs::exists(home_.path() / "records/child.pid"); }))
      << read_text(log);
  const long engine_child = std::stol(read_text(home_.path() / "records/child.pid"));
  ASSERT_TRUE(fs::exists("/proc/" + std::to_string(engine_child)));
  quit(program);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(engine_child) + "/environ") &&
               read_text("/proc/" + std::to_string(engine_child) + "/environ").size() > 0);
}

}  // namespace
