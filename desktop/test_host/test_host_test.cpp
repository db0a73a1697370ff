// The test host as a browser meets it: the real program started with temporary user folders and
// driven over HTTP on 127.0.0.1 by a real HTTP client, with the events read from its
// server-sent event stream.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/test_app.h"
#include "tests/support/listening_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = VARNEL_SOURCE_DIR;
const fs::path kSample = kSource / "resources/sample-statement.pdf";

using varnel::desktop::testing::encode_uri_component;

const std::string kToken = "7f3c9a1be04d58e2a6c1f09b3d7e4a5c";

// A client of the host that sends the run's token with every request, as the harness does.
class Client : public httplib::Client {
 public:
  explicit Client(int port) : httplib::Client("127.0.0.1", port) {
    set_default_headers({{"X-Varnel-Token", kToken}});
  }
};

// The host program, started with its folders in a temporary folder (or in `home`, which another
// host may share, as two copies of the program share one user's folders) and ended with SIGTERM.
class Host {
 public:
  explicit Host(const std::string& token = kToken, std::optional<fs::path> home = std::nullopt,
                const std::vector<std::string>& arguments = {"0"})
      : root_(home ? *home : own_root_.emplace().path()) {
    const auto started = varnel::testing::start_listening_program(
        VARNEL_TEST_HOST, arguments,
        {{"XDG_CONFIG_HOME", (root_ / "config").string()},
         {"XDG_DATA_HOME", (root_ / "data").string()},
         {"VARNEL_TEST_HOST_TOKEN", token}},
        {"VARNEL_AUTOLOAD"});
    pid_ = started.pid;
    port_ = started.port;
  }
  ~Host() { stop(); }

  // Ends the host as a test harness does; its exit code, or -1 when it did not end within a
  // minute (then it is killed, so that a failed test leaves nothing running).
  int stop() {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    exit_code_ = ended != 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  int port() const { return port_; }
  const fs::path& root() const { return root_; }

 private:
  std::optional<varnel::testing::TempFolder> own_root_;
  fs::path root_;
  pid_t pid_ = 0;
  int port_ = 0;
  int exit_code_ = -1;
};

// Reads the host's event stream on a thread of its own and keeps its text.
class EventReader {
 public:
  explicit EventReader(int port) : client_(port) {
    client_.set_read_timeout(600, 0);
    thread_ = std::thread([this] {
      client_.Get("/api/events", [this](const char* data, std::size_t length) {
        {
          std::lock_guard lock(mutex_);
          text_.append(data, length);
        }
        changed_.notify_all();
        return !closing_;
      });
    });
    wait_for(": connected\n\n");
  }
  ~EventReader() {
    closing_ = true;
    client_.stop();
    thread_.join();
  }

  // Waits (generously) until the stream holds `needle`; returns the whole text so far.
  std::string wait_for(std::string_view needle) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(300),
                      [&] { return text_.find(needle) != std::string::npos; });
    return text_;
  }
  // Waits until the whole of the first event `name` arrived (its blank line included).
  std::string wait_for_event(std::string_view name) {
    const std::string marker = "event: " + std::string(name) + "\n";
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(300), [&] {
      const auto start = text_.find(marker);
      return start != std::string::npos && text_.find("\n\n", start) != std::string::npos;
    });
    return text_;
  }

 private:
  Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::atomic<bool> closing_{false};
};

// The data line of the first event `name` in a stream's text.
json event_data(const std::string& stream, std::string_view name) {
  const std::string marker = "event: " + std::string(name) + "\ndata: ";
  const auto start = stream.find(marker);
  if (start == std::string::npos) return nullptr;
  const auto begin = start + marker.size();
  return json::parse(stream.substr(begin, stream.find('\n', begin) - begin));
}

json post(Client& client, const std::string& path, const std::string& body,
          const char* type = "application/json") {
  auto response = client.Post(path.c_str(), body, type);
  EXPECT_TRUE(response) << path;
  if (!response) return nullptr;
  EXPECT_EQ(response->status, 200) << path << " " << response->body;
  return json::parse(response->body, nullptr, false);
}

// A harness may end the host as soon as it has read the port: the stop must not be lost while
// the server has yet to begin listening.
TEST(TestHost, EndsOnSigtermRightAfterNamingItsPort) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Host host;
    ASSERT_GT(host.port(), 0);
    EXPECT_EQ(host.stop(), 0);
  }
}

TEST(TestHost, TheSampleStatementQueuedOverHttpArrivesAsAnEvent) {
  Host host;
  ASSERT_GT(host.port(), 0);
  Client client(host.port());
  client.set_read_timeout(60, 0);
  EventReader events(host.port());

  EXPECT_EQ(post(client, "/api/invoke/get_settings", ""),
            (json{{"ok",
                   {{"analytics", nullptr},
                    {"analyticsOffBy", nullptr},
                    {"checkUpdates", nullptr},
                    {"gpu", nullptr}}}}));
  const json queued = post(client, "/api/invoke/extract_files",
                           json{{"paths", {kSample.string()}}}.dump());
  EXPECT_EQ(queued, (json{{"ok", {{{"id", 1}, {"path", kSample.string()}}}}}));

  const std::string stream = events.wait_for_event("job:result");
  EXPECT_EQ(event_data(stream, "job:status"),
            (json{{"id", 1}, {"page", 0}, {"pages", 0}, {"path", kSample.string()},
                  {"stage", "classifying"}}));
  json result = event_data(stream, "job:result");
  ASSERT_TRUE(result.is_object()) << stream;
  EXPECT_EQ(result["id"], 1);
  EXPECT_EQ(result["source"], "text");
  ASSERT_EQ(result["accounts"].size(), 1u);
  EXPECT_EQ(result["accounts"][0]["label"], "31845290");
  EXPECT_EQ(result["accounts"][0]["statement"]["recon"]["tiesOut"], true);

  // Its previews are served from the job's folder, and nothing outside the pages folder is.
  ASSERT_EQ(result["pages"].size(), 3u);
  const std::string preview = result["pages"][0]["file"];
  // pages/<this run's folder>/<job id>/p0.png
  EXPECT_EQ(fs::path(preview).parent_path().parent_path().parent_path(),
            host.root() / "data/com.corvalent.varnel/pages");
  EXPECT_EQ(fs::path(preview).parent_path().filename(), "1");
  EXPECT_EQ(fs::path(preview).filename(), "p0.png");
  auto image = client.Get(("/asset/" + encode_uri_component(preview)).c_str());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(image->body.starts_with("\x89PNG"));
  const std::string outside = (host.root() / "data/com.corvalent.varnel/pages/1/../../../../"
                               "config").string();
  auto refused = client.Get(("/asset/" + encode_uri_component(outside)).c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);

  auto log = client.Get("/test/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(json::parse(log->body)["events"], (json{"extract_run"}));
  EXPECT_EQ(host.stop(), 0);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Queues `document` on the host and waits for its result.
json extract_one(int port, const fs::path& document) {
  Client client(port);
  client.set_read_timeout(60, 0);
  EventReader events(port);
  post(client, "/api/invoke/extract_files", json{{"paths", {document.string()}}}.dump());
  return event_data(events.wait_for_event("job:result"), "job:result");
}

// The preview files a result names.
std::vector<std::string> preview_files(const json& result) {
  std::vector<std::string> files;
  for (const json& page : result.value("pages", json::array())) files.push_back(page["file"]);
  return files;
}

// What the host serves for a preview file: the status and the bytes.
std::pair<int, std::string> served(int port, const std::string& file) {
  Client client(port);
  auto response = client.Get(("/asset/" + encode_uri_component(file)).c_str());
  if (!response) return {0, ""};
  return {response->status, response->body};
}

// Two copies of the program on one user's folders (the single-instance hand-over failed): each
// reads its own document and shows its own pages, though both number their jobs from 1; a later
// copy that ends removes its own folder, and a later start spares the one that runs.
TEST(TestHost, TwoCopiesOnOneHomeEachServeTheirOwnPreviews) {
  varnel::testing::TempFolder home;
  const fs::path pages = home.path() / "data/com.corvalent.varnel/pages";
  Host first(kToken, home.path());
  Host second(kToken, home.path());
  ASSERT_GT(first.port(), 0);
  ASSERT_GT(second.port(), 0);

  const json sample = extract_one(first.port(), kSample);
  const std::vector<std::string> first_files = preview_files(sample);
  ASSERT_EQ(first_files.size(), 3u) << sample;
  std::vector<std::string> first_pages;
  for (const std::string& file : first_files) {
    const auto [status, bytes] = served(first.port(), file);
    EXPECT_EQ(status, 200) << file;
    EXPECT_TRUE(bytes.starts_with("\x89PNG"));
    first_pages.push_back(bytes);
  }

  const json other =
      extract_one(second.port(), kSource / "tests/documents/statement_two_pages.pdf");
  const std::vector<std::string> second_files = preview_files(other);
  ASSERT_EQ(second_files.size(), 2u) << other;
  EXPECT_EQ(other["id"], 1) << "each copy numbers its own jobs";
  EXPECT_NE(fs::path(first_files[0]).parent_path(), fs::path(second_files[0]).parent_path());

  for (std::size_t i = 0; i < first_files.size(); ++i) {
    SCOPED_TRACE(first_files[i]);
    // Compared whole, reported short: a page's bytes would fill the log.
    const auto [status, bytes] = served(first.port(), first_files[i]);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(bytes == first_pages[i]) << "the first copy serves other bytes";
    EXPECT_TRUE(read_bytes(first_files[i]) == first_pages[i]) << "the file holds other bytes";
    EXPECT_EQ(served(second.port(), first_files[i]).first, 404) << "never another copy's";
  }
  for (const std::string& file : second_files) {
    SCOPED_TRACE(file);
    const auto [status, bytes] = served(second.port(), file);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(bytes == read_bytes(file)) << "the second copy serves other bytes";
    EXPECT_FALSE(bytes == first_pages[0]) << "the second copy serves the first one's page";
    EXPECT_EQ(served(first.port(), file).first, 404) << "never another copy's";
  }

  // The first copy ends normally and takes its page images with it; a later start spares the
  // copy that runs.
  EXPECT_EQ(first.stop(), 0);
  const fs::path first_folder = fs::path(first_files[0]).parent_path().parent_path();
  EXPECT_FALSE(fs::exists(first_folder)) << "a copy stopped normally leaves no page images";
  Host third(kToken, home.path());
  ASSERT_GT(third.port(), 0);
  EXPECT_EQ(preview_files(extract_one(third.port(), kSample)).size(), 3u);
  for (const std::string& file : second_files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(served(second.port(), file).first, 200) << "the running copy keeps its pages";
  }
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(third.stop(), 0);
}

// A "pages" folder that is a link gets no previews written through it, and loses nothing where
// it leads: the document is read all the same, without previews.
TEST(TestHost, ALinkedPagesFolderLosesNothingAtItsTarget) {
  varnel::testing::TempFolder home;
  const fs::path target = home.path() / "elsewhere";
  fs::create_directories(target / "1");
  fs::create_directories(target / "2");
  std::ofstream(target / "1/p0.png") << "kept 1";
  std::ofstream(target / "2/p0.png") << "kept 2";
  fs::create_directories(home.path() / "data/com.corvalent.varnel");
  fs::create_directory_symlink(target, home.path() / "data/com.corvalent.varnel/pages");

  Host host(kToken, home.path());
  ASSERT_GT(host.port(), 0);
  const json result = extract_one(host.port(), kSample);
  EXPECT_EQ(result["source"], "text") << result;
  EXPECT_EQ(result["pages"], json::array());
  EXPECT_EQ(host.stop(), 0);

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(target))
    left.push_back(fs::relative(entry.path(), target).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1", "1/p0.png", "2", "2/p0.png"}));
  EXPECT_EQ(read_bytes(target / "1/p0.png"), "kept 1");
  EXPECT_EQ(read_bytes(target / "2/p0.png"), "kept 2");
}

TEST(TestHost, CommandsErrorsShellServicesAndTheUi) {
  Host host;
  Client client(host.port());
  client.set_read_timeout(60, 0);
  EventReader events(host.port());

  EXPECT_EQ(post(client, "/api/invoke/Get_settings", "{}"),
            (json{{"error", "Command Get_settings not found"}}));
  EXPECT_EQ(post(client, "/api/invoke/set_onboarded", "abc", "application/octet-stream"),
            (json{{"error", "invalid args `on` for command `set_onboarded`: command set_onboarded "
                            "expected a value for key on but the IPC call used a bytes payload"}}));
  EXPECT_EQ(post(client, "/api/invoke/extract_files",
                 R"({"paths": ["a.pdf"], "masks": [{"page": 0, "x": 1, "x": 2, "y": 0, "w": 0, "h": 0}]})"),
            (json{{"error", "invalid args `masks` for command `extract_files`: duplicate field `x`"}}));
  EXPECT_EQ(post(client, "/api/invoke/set_onboarded", R"({"on": true})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(post(client, "/api/invoke/onboarded", ""), (json{{"ok", true}}));

  // Dialogs answer what was queued, one answer per dialog, and cancel when nothing is.
  post(client, "/test/dialog", R"({"answer": ["/tmp/a.pdf", "/tmp/b.png"]})");
  EXPECT_EQ(post(client, "/api/invoke/shell:open_dialog", R"({"multiple": true})"),
            (json{{"ok", {"/tmp/a.pdf", "/tmp/b.png"}}}));
  EXPECT_EQ(post(client, "/api/invoke/shell:open_dialog", "{}"), (json{{"ok", json::array()}}));
  EXPECT_EQ(post(client, "/api/invoke/shell:save_dialog", "{}"), (json{{"ok", nullptr}}));
  post(client, "/api/invoke/shell:save_dialog", R"({"defaultPath": "/tmp/a.csv"})");
  EXPECT_EQ(post(client, "/api/invoke/shell:close_window", "{}"), (json{{"ok", nullptr}}));
  post(client, "/api/invoke/shell:alert", R"({"message": "Saved."})");
  post(client, "/api/invoke/shell:clipboard", R"({"text": "{\"mcpServers\": {}}"})");
  EXPECT_EQ(post(client, "/api/invoke/shell:open_url", R"({"url": "http://example.com"})"),
            (json{{"error", "refusing to open a non-https url"}}));
  post(client, "/api/invoke/shell:open_url", R"({"url": "https://example.com/download"})");
  // The update button's command opens no browser here: the address goes to the log.
  EXPECT_EQ(post(client, "/api/invoke/open_update_url", R"({"url": "http://example.com"})"),
            (json{{"error", "refusing to open a non-https url"}}));
  EXPECT_EQ(post(client, "/api/invoke/open_update_url", R"({"url": "https://example.com/new"})"),
            (json{{"ok", nullptr}}));
  auto log = client.Get("/test/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(json::parse(log->body), (json{{"alerts", {"Saved."}},
                                          {"clipboard", {"{\"mcpServers\": {}}"}},
                                          {"urls", {"https://example.com/download",
                                                    "https://example.com/new"}},
                                          {"savePaths", {"", "/tmp/a.csv"}},
                                          {"closes", 1},
                                          {"events", json::array()}}));

  post(client, "/test/drop", R"({"paths": ["/tmp/dropped.pdf"]})");
  EXPECT_EQ(event_data(events.wait_for_event("shell:drop"), "shell:drop"),
            (json{{"paths", {"/tmp/dropped.pdf"}}}));

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty());
  EXPECT_EQ(client.Get("/assets/missing.js")->status, 404);
  EXPECT_EQ(host.stop(), 0);
}

// A build with the test's model server lists a model as installed only when its files have the
// sizes that server's files have, as the program does with its own server: a truncated model is
// not installed.
TEST(TestHost, ModelsAreListedAgainstTheSizesTheHostWasGiven) {
  Host probe;
  Client probe_client(probe.port());
  const json listed = post(probe_client, "/api/invoke/list_models", "{}")["ok"];
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed.dump();
  std::vector<std::string> arguments = {"0", "--model-server", "http://127.0.0.1:9"};
  for (const json& name : listed[0]["files"])
    for (const char* option : {"--model-size", "--model-sha256"}) {
      arguments.push_back(option);
      arguments.push_back(name.get<std::string>() + "=" +
                          (option == std::string("--model-size") ? "8" : std::string(64, 'a')));
    }
  probe.stop();

  Host host(kToken, std::nullopt, arguments);
  Client client(host.port());
  json first = post(client, "/api/invoke/list_models", "{}")["ok"][0];
  const fs::path folder = first["folder"].get<std::string>();
  ASSERT_TRUE(folder.string().starts_with(host.root().string())) << folder;
  fs::create_directories(folder);
  struct Case {
    std::string content;
    bool installed;
  };
  const Case cases[] = {{"GGUF", false}, {"GGUFGGUF", true}, {"GGUFGGUF+", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    for (const json& name : first["files"])
      std::ofstream(folder / name.get<std::string>(), std::ios::binary | std::ios::trunc)
          << c.content;
    first = post(client, "/api/invoke/list_models", "{}")["ok"][0];
    EXPECT_EQ(first["installed"], c.installed);
    EXPECT_EQ(first["downloadable"], true);
  }
  EXPECT_EQ(host.stop(), 0);
}

// A request without the run's token, from another local process or from a web page in a
// browser (a form's text/plain post needs no preflight), gets 403 and does nothing.
TEST(TestHost, RequestsWithoutTheTokenAreRefused) {
  Host host;
  const fs::path target = host.root() / "written.txt";
  const std::string save = json{{"path", target.string()}, {"contents", "x"}}.dump();
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> token;  // nothing: no header at all
  };
  const Case cases[] = {
      {"POST", "/api/invoke/save_text_file", std::nullopt},
      {"POST", "/api/invoke/save_text_file", ""},
      {"POST", "/api/invoke/save_text_file", kToken.substr(1)},
      {"POST", "/api/invoke/save_text_file", kToken.substr(1) + "0"},
      {"OPTIONS", "/api/invoke/save_text_file", std::nullopt},  // a browser's preflight
      {"GET", "/api/events", std::nullopt},
      {"GET", "/test/log", std::nullopt},
      {"POST", "/test/drop", std::nullopt},
      {"GET", "/", std::nullopt},
      {"GET", "/asset/" + encode_uri_component((host.root() / "data/x.png").string()),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.token.value_or("(no header)"));
    httplib::Client stranger("127.0.0.1", host.port());
    httplib::Headers headers = {{"Origin", "http://attacker.example"}};
    if (c.token) headers.emplace("X-Varnel-Token", *c.token);
    httplib::Result response =
        c.method == "POST"      ? stranger.Post(c.path.c_str(), headers, save, "text/plain")
        : c.method == "OPTIONS" ? stranger.Options(c.path.c_str(), headers)
                                : stranger.Get(c.path.c_str(), headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    EXPECT_EQ(response->body, "forbidden");
    EXPECT_TRUE(response->get_header_value("Access-Control-Allow-Origin").empty());
  }
  EXPECT_FALSE(fs::exists(target));

  // With the token the same call runs.
  Client client(host.port());
  EXPECT_EQ(post(client, "/api/invoke/save_text_file", save, "text/plain"),
            (json{{"ok", nullptr}}));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(host.stop(), 0);
}

TEST(TestHost, RefusesToStartWithoutALongToken) {
  for (const std::string& token : {std::string(), std::string(31, 'a')}) {
    SCOPED_TRACE(token);
    Host host(token);
    EXPECT_EQ(host.port(), 0) << "it listened";
    EXPECT_EQ(host.stop(), 2);
  }
}

}  // namespace
