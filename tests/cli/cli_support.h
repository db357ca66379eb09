#pragma once

// What the command-line tests share: a scratch folder, WAV files built byte by
// byte, and a way to run the real wavwiden-cli as a user's shell would.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "wav/report.h"

namespace cli_test {

using testing_support::Bytes;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wavwiden-cli-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// WAV bytes, files and their contents, as the engine tests build them.
using testing_support::ByteWriter;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

using testing_support::Noise;

// A plain PCM file: RIFF, a 16-byte "fmt ", "data" holding samples, then any
// trailing bytes (a chunk after the samples, say) counted in the RIFF size.
inline Bytes Wav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& samples,
                 const Bytes& trailing = {}, std::uint16_t block = 0) {
  if (block == 0) block = static_cast<std::uint16_t>(channels * (bits / 8));
  ByteWriter w;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(36 + samples.size() + trailing.size())).Tag("WAVE");
  w.Tag("fmt ").U32(16).U16(1).U16(channels).U32(rate).U32(rate * block).U16(block).U16(bits);
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples).Raw(trailing);
  return w.bytes();
}

// A LIST INFO chunk as editors append after the samples.
inline Bytes ListChunk() { return ByteWriter().Tag("LIST").U32(16).Tag("INFO").Tag("ICMT").U32(4).Tag("abc").bytes(); }

// Records what the engine says, for the run the window makes.
class Recording : public wav::Report {
 public:
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  void SetProgress(int position) override { progress.push_back(position); }
  std::vector<std::string> lines;
  std::vector<int> progress;
};

struct Ran {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// How to start the program; RunSettings().In(folder).ErrOnTerminal() reads
// as it does.
struct RunSettings {
  std::string cwd;                        // folder to run in; empty: this one
  bool err_on_terminal = false;           // stderr on a pseudo-terminal instead of a pipe
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE for the child
  std::string stdout_file;                // stdout to this file instead of a pipe

  RunSettings& In(const std::string& folder) {
    cwd = folder;
    return *this;
  }
  RunSettings& ErrOnTerminal() {
    err_on_terminal = true;
    return *this;
  }
  RunSettings& FileSizeLimit(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  RunSettings& StdoutTo(const std::string& name) {
    stdout_file = name;
    return *this;
  }
};

// Runs a program (found on PATH when the name has no slash) with its
// arguments given as bytes, and collects its exit status, stdout and stderr.
inline Ran RunProgram(std::vector<std::string> argv_storage, const RunSettings& settings = {}) {
  int out_pipe[2];
  int err_pipe[2];
  int master = -1;
  int slave = -1;
  if (::pipe(out_pipe) != 0) std::abort();
  if (settings.err_on_terminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    err_pipe[0] = master;
    err_pipe[1] = slave;
  } else if (::pipe(err_pipe) != 0) {
    std::abort();
  }

  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (settings.err_on_terminal) ::setsid();
    if (!settings.stdout_file.empty()) {
      const int fd = ::open(settings.stdout_file.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (!settings.cwd.empty() && ::chdir(settings.cwd.c_str()) != 0) ::_exit(126);
    if (settings.file_size_limit) {
      // A write past the limit fails with EFBIG, as on a full disk, once the
      // signal that would end the process is ignored.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*settings.file_size_limit, *settings.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Ran ran;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A terminal's master side reports EIO once the child has gone.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Runs the built wavwiden-cli with args (argv[1] onwards).
inline Ran RunCli(const std::vector<std::string>& args, const RunSettings& settings = {}) {
  std::vector<std::string> argv{WAVWIDEN_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(std::move(argv), settings);
}

}  // namespace cli_test
