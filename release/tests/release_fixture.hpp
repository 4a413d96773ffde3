// Shared helpers of the release tests: temporary folders, Minisign signatures made with the real tool,
// release archives built in memory, a loopback HTTP server.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.hpp"

namespace korven::release::testing {

namespace fs = std::filesystem;

inline const std::string kFixtures = KORVEN_RELEASE_FIXTURES;
inline const std::string kTestKeyFile = kFixtures + "/test-release.pub";
inline const std::string kTestSecretFile = kFixtures + "/test-only-release.key";

inline std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/korven-release-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

// Runs a program to its end; true when it exited 0.
inline bool run_program(std::vector<std::string> args) {
  process::Child child;
  child.argv = std::move(args);
  child.in = process::Stream::null();
  child.out = process::Stream::null();
  child.err = process::Stream::null();
  const pid_t pid = process::spawn(child);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct KeyPair {
  std::string public_file;
  std::string secret_file;
  std::string public_text() const { return read_file(public_file); }
};

inline KeyPair test_key() {
  return {kTestKeyFile, kTestSecretFile};
}

// A second key pair, made once per test program.
inline KeyPair other_key() {
  static TempDir dir;
  static KeyPair pair = [] {
    KeyPair p{(dir / "other.pub").string(), (dir / "other.key").string()};
    if (!run_program({KORVEN_MINISIGN, "-G", "-W", "-f", "-p", p.public_file, "-s", p.secret_file}))
      std::abort();
    return p;
  }();
  return pair;
}

// The signature file's text for `message`, made by the minisign tool.
inline std::string sign(std::string_view message, const std::string& trusted_comment,
                        const KeyPair& key = test_key(), bool legacy = false) {
  TempDir dir;
  write_file(dir / "message", message);
  std::vector<std::string> args = {KORVEN_MINISIGN,
                                   "-S",
                                   "-s",
                                   key.secret_file,
                                   "-m",
                                   (dir / "message").string(),
                                   "-x",
                                   (dir / "message.minisig").string(),
                                   "-t",
                                   trusted_comment};
  if (legacy) args.push_back("-l");
  if (!run_program(args)) return "";
  return read_file(dir / "message.minisig");
}

inline std::string release_comment(const std::string& version) {
  return "timestamp:1700000000\tfile:KORVEN-Tobrin-" + version + "-x86_64.tar.gz";
}

// One entry of a release archive.
struct Entry {
  // Sparse: the content at the start of a file 1 TiB long, the rest a hole; SparseEnd: the hole first.
  enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo, Sparse, SparseEnd };
  std::string path;
  std::string content;  // the link's target for links
  Kind kind = Kind::File;
  int mode = 0644;
};

inline Entry program(std::string content) {
  return {"korven-app", std::move(content), Entry::Kind::File, 0755};
}

// A gzip tar of the entries, in order.
inline std::string archive_of(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Entry::Kind::Sparse:
      case Entry::Kind::SparseEnd: {
        const auto length = static_cast<la_int64_t>(e.content.size());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, la_int64_t{1} << 40);
        archive_entry_sparse_add_entry(entry, e.kind == Entry::Kind::Sparse ? 0 : (la_int64_t{1} << 40) - length,
                                       length);
        break;
      }
    }
    archive_write_header(a, entry);
    if ((e.kind == Entry::Kind::File || e.kind == Entry::Kind::Sparse || e.kind == Entry::Kind::SparseEnd) &&
        !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// A plain tar archive of one header declaring a file of `size` bytes, without the data: what an archive
// that unpacks to far more than it weighs looks like up to the point where a bound must stop it.
inline std::string header_only_archive(const std::string& path, std::uint64_t size) {
  std::string header(512, '\0');
  auto field = [&](std::size_t at, std::size_t width, const std::string& text) {
    header.replace(at, std::min(text.size(), width), text.substr(0, width));
  };
  auto octal = [](std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
    return std::string(text);
  };
  field(0, 100, path);
  field(100, 8, octal(0755, 7));
  field(108, 8, octal(0, 7));
  field(116, 8, octal(0, 7));
  field(124, 12, octal(size, 11));
  field(136, 12, octal(1700000000, 11));
  field(148, 8, "        ");
  header[156] = '0';
  field(257, 8,
        std::string("ustar\0"
                    "00",
                    8));
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  field(148, 8, octal(sum, 6) + std::string(1, '\0') + " ");
  return header;
}

// Every file and folder below `root` with its content ("" for folders) and mode, to compare trees.
inline std::map<std::string, std::pair<std::string, unsigned>> tree_of(const fs::path& root) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    auto rel = fs::relative(e.path(), root).string();
    out[rel] = {S_ISREG(st.st_mode) ? read_file(e.path()) : std::string(), st.st_mode & 07777};
  }
  return out;
}

// Names in `dir` other than the ones given, such as a staging folder left behind.
inline std::vector<std::string> others_in(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
  }
  return out;
}

// Waits for a condition with a deadline; never a fixed sleep.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An HTTP server on 127.0.0.1 that records the paths asked for.
class LoopbackServer {
 public:
  explicit LoopbackServer(httplib::Server* server = nullptr) : server_(server ? server : &own_) {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_until([this] { return server_->is_running(); });
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server own_;
  httplib::Server* server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The update list and the release file, served the ways the tests need.
class ReleaseServer {
 public:
  enum class Mode { Whole, Pieces, HalfThenClose };

  ReleaseServer() {
    auto& s = loopback_.server();
    s.Get("/update.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(list_, "application/json");
    });
    s.Get("/release.tar.gz", [this](const httplib::Request&, httplib::Response& res) { serve_file(res); });
    loopback_.start();
  }
  ~ReleaseServer() {
    {
      std::lock_guard lock(mutex_);
      allowed_ = 1 << 20;  // let a held piece go so the server can stop
    }
    cv_.notify_all();
    loopback_.stop();
  }

  std::string endpoint() const { return loopback_.url("/update.json"); }
  std::string file_url() const { return loopback_.url("/release.tar.gz"); }
  std::vector<std::string> requests() { return loopback_.requests(); }
  bool file_requested() {
    auto r = requests();
    return std::find(r.begin(), r.end(), "/release.tar.gz") != r.end();
  }

  // Offers `file` as `version` for `platform` (the app's own is this_platform()).
  void offer(const std::string& version, std::string file, const std::string& signature,
             Mode mode = Mode::Whole, int pieces = 3, const std::string& platform = "linux-test") {
    nlohmann::json doc = {{"version", version},
                          {"platforms", {{platform, {{"url", file_url()}, {"signature", signature}}}}}};
    std::lock_guard lock(mutex_);
    list_ = doc.dump();
    file_ = std::move(file);
    mode_ = mode;
    pieces_ = pieces;
    allowed_ = 1;
  }

  // In Pieces mode piece k goes out only once allow() has been called k times.
  void allow() {
    {
      std::lock_guard lock(mutex_);
      ++allowed_;
    }
    cv_.notify_all();
  }

 private:
  void serve_file(httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string file = file_;
    const Mode mode = mode_;
    const std::size_t step = (file.size() + pieces_ - 1) / pieces_;
    res.set_content_provider(
        file.size(), "application/gzip",
        [this, file, mode, step](size_t offset, size_t, httplib::DataSink& sink) {
          if (mode == Mode::HalfThenClose) {
            sink.write(file.data(), file.size() / 2);
            return false;  // the connection drops
          }
          if (mode == Mode::Whole) return sink.write(file.data() + offset, file.size() - offset);
          const int piece = static_cast<int>(offset / step);
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return allowed_ > piece; })) {
            return false;
          }
          lock.unlock();
          return sink.write(file.data() + offset, std::min(step, file.size() - offset));
        });
  }

  LoopbackServer loopback_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string list_ = "{}";
  std::string file_;
  Mode mode_ = Mode::Whole;
  int pieces_ = 3;
  int allowed_ = 1;
};

}  // namespace korven::release::testing
