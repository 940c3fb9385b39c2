#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

namespace tandril::e2e {

Process::Process(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& outFile, const std::string& errFile) {
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& e : env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

bool Process::Running() {
  if (pid_ <= 0 || status_ != -1) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : 255;
  return false;
}

void Process::Signal(int sig) {
  if (Running()) kill(pid_, sig);
}

int Process::Wait(std::chrono::milliseconds limit) {
  WaitFor([&] { return !Running(); }, limit);
  return status_;
}

namespace {
// "http://127.0.0.1:port/rest" → client and path.
std::pair<std::string, std::string> split(const std::string& url) {
  auto hostStart = url.find("://") + 3;
  auto pathStart = url.find('/', hostStart);
  return {url.substr(0, pathStart), pathStart == std::string::npos ? "/" : url.substr(pathStart)};
}
}  // namespace

std::string HttpGet(const std::string& url) {
  auto [base, path] = split(url);
  httplib::Client c(base);
  auto r = c.Get(path);
  return r ? r->body : std::string();
}

std::string HttpSend(const std::string& method, const std::string& url, const std::string& body) {
  auto [base, path] = split(url);
  httplib::Client c(base);
  auto r = method == "DELETE" ? c.Delete(path) : c.Post(path, body, "application/json");
  return r ? r->body : std::string();
}

}  // namespace tandril::e2e
