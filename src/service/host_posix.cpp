/*
 * Runs the service in the foreground, turning stop signals into requests and state changes into
 * systemd notifications. RunService blocks the signals, starts a thread that waits for them, and
 * runs the handler on the calling thread; both share the request queue.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>

#include "logging/log.h"
#include "platform/env.h"
#include "service/host.h"

namespace tandril::service {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Tells systemd about readiness and stopping when it asked for it (Type=notify).
void notifySystemd(const char* text) {
  std::string path = platform::GetEnv("NOTIFY_SOCKET");
  // The path must leave room for a terminating zero: with a 108-byte sun_path, 107 characters fit
  // and 108 are skipped.
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The length covers just the name, since in an abstract address trailing zero bytes would count
  // as part of it.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  (void)sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  close(fd);
}

const char* stateName(State s) {
  switch (s) {
    case State::Stopped:
      return "stopped";
    case State::StartPending:
      return "start pending";
    case State::StopPending:
      return "stop pending";
    case State::Running:
      return "running";
    default:
      return "other";
  }
}

}  // namespace

void PrepareServiceProcess() {
  sigset_t set = stopSignals();
  // New threads inherit this mask; a thread started earlier could still take the signal with its
  // default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<ExecuteResult> RunService(const char*, SyncService& svc) {
  PrepareServiceProcess();
  Requests requests;
  std::atomic<bool> finished{false};
  std::thread signals([&] {
    sigset_t set = stopSignals();
    // Waits at most 100 ms at a time, so the loop notices the finished flag even if no signal
    // arrives.
    timespec poll{0, 100 * 1000 * 1000};
    while (!finished) {
      int sig = sigtimedwait(&set, nullptr, &poll);
      if (sig == SIGTERM || sig == SIGINT) requests.Push(Request::Stop);
    }
  });
  auto result = svc.Execute({}, requests, [](const StatusUpdate& u) {
    log::Debug("service state", {{"state", stateName(u.state)}});
    if (u.state == State::Running) notifySystemd("READY=1");
    if (u.state == State::StopPending) notifySystemd("STOPPING=1");
  });
  finished = true;
  // The thread uses locals of this function by reference, so it must end before they do.
  signals.join();
  return result;
}

}  // namespace tandril::service
