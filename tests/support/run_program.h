#pragma once

// Programs run as a user's shell runs them (fork and exec, stdout and stderr
// on pipes or stderr on a pseudo-terminal), with their exit status and output.
// RunCli needs WAVWIDEN_CLI, the built wavwiden-cli's path, from the test's
// target.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "wav/sys.h"

namespace testing_support {

// The environment a program is started with: this process's, less every
// variable that chooses a language or locale (LANGUAGE, LANG, LC_*), plus
// locale ("LANG=ja_JP.UTF-8", ...). With none given the program runs in the
// C locale, whatever the tester's own language, and speaks English.
inline std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& locale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    const std::string_view name = v.substr(0, v.find('='));
    if (name == "LANGUAGE" || name == "LANG" || name.substr(0, 3) == "LC_") continue;
    env.emplace_back(v);
  }
  env.insert(env.end(), locale.begin(), locale.end());
  return env;
}

// The pointers execve takes, into env.
inline std::vector<char*> EnvironmentPointers(std::vector<std::string>& env) {
  std::vector<char*> p;
  for (std::string& e : env) p.push_back(e.data());
  p.push_back(nullptr);
  return p;
}

struct Ran {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// How to start the program; RunSettings().In(folder).ErrOnTerminal() reads
// as it does.
struct RunSettings {
  std::string cwd;                         // folder to run in; empty: this one
  bool err_on_terminal = false;            // stderr on a pseudo-terminal instead of a pipe
  std::optional<rlim_t> file_size_limit;   // RLIMIT_FSIZE for the child
  std::string stdout_file;                 // stdout to this file instead of a pipe
  bool in_on_terminal = false;             // stdin on a pseudo-terminal
  bool out_on_terminal = false;            // stdout on a pseudo-terminal; what comes there is read as out
  bool closed[3] = {false, false, false};  // descriptors 0, 1, 2 closed in the child, as `>&-` does
  std::vector<std::string> locale;         // "LANG=ja_JP.UTF-8" and such; none: the C locale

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
  RunSettings& InOnTerminal() {
    in_on_terminal = true;
    return *this;
  }
  RunSettings& OutOnTerminal() {
    out_on_terminal = true;
    return *this;
  }
  RunSettings& Closed(int fd) {
    closed[fd] = true;
    return *this;
  }
  RunSettings& Locale(std::vector<std::string> variables) {
    locale = std::move(variables);
    return *this;
  }
};

// Runs a program (found on PATH when the name has no slash) with its
// arguments given as bytes, and collects its exit status, stdout and stderr.
inline Ran RunProgram(std::vector<std::string> argv_storage, const RunSettings& settings = {}) {
  // A test run with a standard stream closed (ctest with no standard input)
  // would otherwise get a pipe end as descriptor 0, 1 or 2, and the dup2
  // calls below would close or cross the child's streams.
  if (!wav::FillClosedStandardDescriptors()) std::abort();
  int out_pipe[2];
  int err_pipe[2];
  int master = -1;
  int slave = -1;
  if (::pipe(out_pipe) != 0) std::abort();
  // stdin and stdout on a terminal of their own (stderr may have another).
  int term[2] = {-1, -1};
  if ((settings.in_on_terminal || settings.out_on_terminal) &&
      ::openpty(&term[0], &term[1], nullptr, nullptr, nullptr) != 0) {
    std::abort();
  }
  if (settings.out_on_terminal) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    out_pipe[0] = ::dup(term[0]);
    out_pipe[1] = ::dup(term[1]);
  }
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
  std::vector<std::string> env_storage = ProgramEnvironment(settings.locale);
  const std::vector<char*> env = EnvironmentPointers(env_storage);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (settings.err_on_terminal) ::setsid();
    if (!settings.stdout_file.empty()) {
      const int fd = ::open(settings.stdout_file.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      if (fd > 2) ::close(fd);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    if (settings.in_on_terminal) ::dup2(term[1], 0);
    ::dup2(err_pipe[1], 2);
    if (term[0] >= 0) {
      ::close(term[0]);
      ::close(term[1]);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The pipes' ends live on as 1 and 2 alone: a program given a closed
    // stream must find nothing else open in its place.
    if (out_pipe[1] > 2) ::close(out_pipe[1]);
    if (err_pipe[1] > 2) ::close(err_pipe[1]);
    for (int fd = 0; fd < 3; ++fd) {
      if (settings.closed[fd]) ::close(fd);
    }
    if (!settings.cwd.empty() && ::chdir(settings.cwd.c_str()) != 0) ::_exit(126);
    if (settings.file_size_limit) {
      // A write past the limit fails with EFBIG, as on a full disk, once the
      // signal that would end the process is ignored.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*settings.file_size_limit, *settings.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvpe(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The terminal's master side stays open while the child runs: once it is
  // closed the terminal hangs up, and is no terminal any more to the child.
  if (term[1] >= 0) ::close(term[1]);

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
  if (term[0] >= 0) ::close(term[0]);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A program left running while the test acts on it (sends it signals, feeds
// or starves its pipes): its standard input and output are descriptors the
// test gives (-1: /dev/null), its standard error is collected; `env` adds to
// its environment ("NAME=value"). The process is killed and reaped when the
// object goes, if it has not ended before.
class StartedProgram {
 public:
  StartedProgram(std::vector<std::string> argv_storage, const std::string& cwd, int in_fd = -1, int out_fd = -1,
                 const std::vector<std::string>& extra_env = {}) {
    int err[2];
    if (::pipe(err) != 0) std::abort();
    std::vector<char*> argv;
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = ProgramEnvironment(extra_env);
    const std::vector<char*> env = EnvironmentPointers(env_storage);
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(in_fd >= 0 ? in_fd : null, 0);
      ::dup2(out_fd >= 0 ? out_fd : null, 1);
      ::dup2(err[1], 2);
      ::close(err[0]);
      // Signals as a shell leaves them to a program it starts in the foreground.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGPIPE, SIG_DFL);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execvpe(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~StartedProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool Signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

  // Waits up to timeout for the program to end. True when it did; status is
  // then as waitpid gives it, and err() holds all it wrote to stderr.
  bool Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Collect();
      const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        ::fcntl(err_, F_SETFL, 0);
        Collect();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int status() const { return status_; }
  const std::string& err() const { return err_text_; }

 private:
  void Collect() {
    char buf[4096];
    for (ssize_t got; (got = ::read(err_, buf, sizeof buf)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;  // nothing more for now (EAGAIN), or gone
      }
      err_text_.append(buf, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int err_ = -1;
  int status_ = 0;
  std::string err_text_;
};

// Runs the built wavwiden-cli with args (argv[1] onwards).
inline Ran RunCli(const std::vector<std::string>& args, const RunSettings& settings = {}) {
  std::vector<std::string> argv{WAVWIDEN_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(std::move(argv), settings);
}

// Runs a bash script in folder, "$1" being the built wavwiden-cli, as a user
// types a pipeline; the pipeline fails when any of its programs does.
inline Ran RunShell(const std::string& folder, const std::string& script, RunSettings settings = {}) {
  settings.In(folder);
  return RunProgram({"bash", "-c", "set -o pipefail\n" + script, "bash", WAVWIDEN_CLI}, settings);
}

}  // namespace testing_support
