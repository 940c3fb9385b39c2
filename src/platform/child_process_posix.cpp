/*
 * Starts children with posix_spawn and turns their wait status into exit codes or errors. The
 * runner's methods reach spawn directly or, for elevation, through RunAttached with pkexec put in
 * front. A child gets either this process's streams or /dev/null as input and one pipe for both
 * outputs. Whoever gets a pid from spawn must wait for it once and not use it afterwards, because
 * the system may then give the number to another process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/errno_error.h"
#include "platform/child_process.h"
#include "platform/env.h"

extern char** environ;

namespace tandril::platform {

namespace {

// pkexec's answers when the user dismissed the prompt or could not authenticate.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null is what ends argv and envp for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child's standard streams: this process's, or none in and a pipe out.
struct spawnSetup {
  posix_spawn_file_actions_t actions;
  explicit spawnSetup(int outFd) {
    posix_spawn_file_actions_init(&actions);
    if (outFd < 0) return;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry O_CLOEXEC, so outputs 1 and 2 stay open in the program
    // while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  }
  ~spawnSetup() { posix_spawn_file_actions_destroy(&actions); }
  spawnSetup(const spawnSetup&) = delete;
  spawnSetup& operator=(const spawnSetup&) = delete;
};

// Starts argv[0], looked up on PATH unless `exactPath`; env: this process's when null.
Result<pid_t> spawn(const std::vector<std::string>& argv, int outFd, bool exactPath = false,
                    const std::vector<std::string>* env = nullptr) {
  if (argv.empty()) return Fail("run: no program given");
  spawnSetup setup(outFd);
  auto args = pointers(argv);
  std::vector<char*> envp = env ? pointers(*env) : std::vector<char*>{};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence `rc` goes into the error.
  const int rc = (exactPath ? ::posix_spawn : ::posix_spawnp)(&pid, argv[0].c_str(), &setup.actions, nullptr,
                                                              args.data(), env ? envp.data() : environ);
  if (rc != 0) return Fail(ErrnoError("start", argv[0], rc));
  return pid;
}

// Follows the shell's convention for signals: a child ended by SIGKILL (9) gives 128 + 9 = 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<int> waitStatus(pid_t pid, const std::string& name) {
  int status = 0;
  // A signal handled by this process can interrupt the wait; giving up then would leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("wait for", name, errno));
  }
  return status;
}

// Unlike exitCodeOf, keeps a signal apart from an exit code, and counts only status 0 as success.
Status outcome(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(NewOsError("exit status " + std::to_string(WEXITSTATUS(status)), WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    // sigdescr_np gives null for a signal it does not know; the number stands in then.
    const char* name = sigdescr_np(WTERMSIG(status));
    return Fail(std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str()));
  }
  return Fail("ended in an unknown way");
}

class posixRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> Run(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Fail("run: no program given");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrnoError("start", argv[0], errno));
    // The parent's copy of the write end has to be closed before reading, or the loop below would
    // never see the end of the output.
    auto pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      return Fail(pid.error());
    }
    ProcessOutput out;
    char buf[4096];
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    auto status = waitStatus(*pid, argv[0]);
    if (!status) return Fail(status.error());
    out.exitCode = exitCodeOf(*status);
    return out;
  }

  Result<int> RunAttached(const std::vector<std::string>& argv) override {
    auto pid = spawn(argv, -1);
    if (!pid) return Fail(pid.error());
    auto status = waitStatus(*pid, argv[0]);
    if (!status) return Fail(status.error());
    return exitCodeOf(*status);
  }

  // A thread per child waits for it, so that none is left a zombie.
  Status Start(const std::vector<std::string>& argv, std::function<void()> onExit) override {
    auto pid = spawn(argv, -1);
    if (!pid) return Fail(pid.error());
    // The thread gets its own copies of the pid, name and callback, as it outlives this call and
    // the caller's argv.
    std::thread([pid = *pid, name = argv[0], onExit = std::move(onExit)] {
      (void)waitStatus(pid, name);
      if (onExit) onExit();
    }).detach();
    return {};
  }

  Status RunLimited(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    Duration limit) override {
    if (argv.empty()) return Fail("no program to start");
    auto pid = spawn(argv, -1, true, &env);
    if (!pid) return Fail(pid.error());
    // Polled rather than waited on with a signal: the caller may run threads of
    // its own, and SIGCHLD belongs to nobody in particular.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The pause doubles from 1 ms up to 20 ms (1, 2, 4, 8, 16, 20, 20), so short runs are noticed
    // quickly and long ones cost little.
    auto step = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
      // Asked before the deadline is tested, so a child that ended during the last pause still
      // counts as ended, and even a limit of zero gets one look.
      pid_t r = ::waitpid(*pid, &status, WNOHANG);
      if (r == *pid) return outcome(status);
      if (r < 0 && errno != EINTR) return Fail(NewOsError(std::string("wait: ") + std::strerror(errno), errno));
      // After the loop the child is killed and then waited for, so that it does not stay behind as
      // a zombie.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(step);
      step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    ::kill(*pid, SIGKILL);
    (void)waitStatus(*pid, argv[0]);
    return Fail("no answer within " + FormatDuration(limit) + ": killed");
  }

  Result<int> RunElevated(const std::vector<std::string>& argv) override {
    std::vector<std::string> elevated{"pkexec"};
    // With PROGRAMDATA=/data, the arguments {"tool", "x"} become pkexec /usr/bin/env
    // PROGRAMDATA=/data tool x.
    if (std::string pd = GetEnv("PROGRAMDATA"); !pd.empty()) {
      elevated.push_back("/usr/bin/env");
      elevated.push_back("PROGRAMDATA=" + pd);
    }
    elevated.insert(elevated.end(), argv.begin(), argv.end());
    auto code = RunAttached(elevated);
    if (!code) return code;
    if (*code == pkexecDismissed || *code == pkexecNotAuthorized)
      return Fail(NewOsError("the administrator's password was not given", ErrorCancelled));
    return code;
  }

  Result<std::string> ExecutablePath() override {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(ErrnoError("readlink", "/proc/self/exe", errno));
    // readlink writes no closing NUL; its return value is the only measure of the path's length.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
};

}  // namespace

ProcessRunner& SystemProcessRunner() {
  // One runner for the whole process, created on the first call; it holds no data of its own, so
  // callers share nothing through it.
  static posixRunner r;
  return r;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  // `environ` itself can be null, for example after clearenv, and the result is then empty.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace tandril::platform
