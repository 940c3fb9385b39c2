/*
 * Starts programs for the tests and sends them plain HTTP requests. The constructor puts the
 * program path in front of its arguments and leaves the running to Child; both request helpers cut
 * the URL with split, use a new client per call and return the body whatever the HTTP status.
 */
#include "process.h"

#include <httplib.h>

namespace tandril::e2e {

namespace {
std::vector<std::string> argvOf(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& outFile, const std::string& errFile)
    : Child(argvOf(path, args), tandril::testing::EnvironmentWith(env), {"", outFile, errFile}) {}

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
