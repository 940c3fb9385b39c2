/*
 * Starts programs with posix_spawnp and turns the way they end into one exit code. Run gives the
 * child an empty input and a pipe for both output streams, reads the pipe to its end and only then
 * reaps the child; RunAttached leaves the streams alone and goes straight to the wait. Failures to
 * start or wait come back as errors, while a program's own failure is just a non-zero code.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "service/process.h"

extern char** environ;

namespace tandril::service {

namespace {

Error osError(std::string_view op, std::string_view what, int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return NewOsError(fmt::format("{} {}: {}", op, what, text), code);
}

// The pointers borrow the strings of argv, which must stay alive and unchanged until the spawn
// returns. The closing null marks the end of the list.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<int> waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(osError("wait for", name, errno));
  }
  return exitCodeOf(status);
}

class posixRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> Run(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Fail("run: no program given");
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the started program; the copies that dup2 puts on 1
    // and 2 do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(osError("start", argv[0], errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    pid_t pid = 0;
    auto args = cArgs(argv);
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    // The parent's write end must be closed as well, or the read loop would never see the end of
    // the pipe.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // posix_spawnp returns the error number; errno is not the place to look.
    if (rc != 0) {
      ::close(fds[0]);
      return Fail(osError("start", argv[0], rc));
    }
    ProcessOutput out;
    char buf[4096];
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    auto code = waitFor(pid, argv[0]);
    if (!code) return Fail(code.error());
    out.exitCode = *code;
    return out;
  }

  Result<int> RunAttached(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Fail("run: no program given");
    pid_t pid = 0;
    auto args = cArgs(argv);
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) return Fail(osError("start", argv[0], rc));
    return waitFor(pid, argv[0]);
  }
};

}  // namespace

ProcessRunner& SystemProcessRunner() {
  static posixRunner r;
  return r;
}

Result<std::string> ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(osError("readlink", "/proc/self/exe", errno));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace tandril::service
