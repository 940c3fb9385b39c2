/*
 * Finds a program, starts it with CreateProcessW and waits for its exit code. Both ways of running
 * share start, which resolves the name and builds the command line, and wait, which takes over the
 * handles start returned. Run adds an inheritable pipe for output and error, drains it before
 * waiting so that a talkative child cannot block, and converts the collected bytes to UTF-8.
 */
#include <windows.h>

#include <optional>

#include "platform/env.h"
#include "platform/utf16.h"
#include "platform/win_error.h"
#include "service/process.h"

namespace tandril::service {

namespace {

// Tools print in the OEM code page; the system's messages are UTF-8 throughout.
std::string fromOem(const std::string& bytes) {
  if (bytes.empty()) return {};
  // The first call only measures, the second fills the buffer. When either conversion cannot be
  // done the raw bytes are returned, so output is not lost.
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  auto u = platform::Utf16ToUtf8(w);
  return u ? *u : bytes;
}

// A bare program name is looked up on PATH only (as ".exe" when it has no
// extension), never in the working directory, where anyone could have put a
// program of that name.
std::optional<std::string> resolve(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  std::string path = platform::GetEnv("PATH");
  std::vector<std::string> names{program};
  // "icacls" is tried as "icacls.exe" and then "icacls" in one folder before the next folder is
  // looked at; "sc.exe" is tried only as it stands.
  if (program.find('.') == std::string::npos) names.insert(names.begin(), program + ".exe");
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(';', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    for (const auto& n : names) {
      std::string candidate = platform::JoinPath(dir, n);
      auto w = platform::Utf8ToUtf16(candidate);
      if (!w) continue;
      DWORD attrs = GetFileAttributesW(w->c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return std::nullopt;
}

// Closes its handle once, hence no copying. Both null and INVALID_HANDLE_VALUE count as empty,
// since CreateFileW reports failure with the latter.
struct handle {
  HANDLE h = nullptr;
  handle() = default;
  explicit handle(HANDLE x) : h(x) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

Result<PROCESS_INFORMATION> start(const std::vector<std::string>& argv, STARTUPINFOW* si, BOOL inherit) {
  if (argv.empty()) return Fail("run: no program given");
  auto resolved = resolve(argv[0]);
  if (!resolved) return FailWrap(platform::WindowsError(ERROR_FILE_NOT_FOUND), "start " + argv[0]);
  std::vector<std::string> args = argv;
  args[0] = *resolved;
  auto app = platform::Utf8ToUtf16(args[0]);
  auto cmd = platform::Utf8ToUtf16(WindowsCommandLine(args));
  if (!app) return FailWrap(app.error(), "start " + argv[0]);
  if (!cmd) return FailWrap(cmd.error(), "start " + argv[0]);
  PROCESS_INFORMATION pi{};
  // The program is named by its resolved path, so Windows does no search of its own. The command
  // line is passed through data() because CreateProcessW may write into that buffer.
  if (!CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, nullptr, nullptr, si,
                      &pi))
    return FailWrap(platform::LastWindowsError(), "start " + argv[0]);
  return pi;
}

// Closes both handles in pi on return, so it may be called only once for a started process.
Result<int> wait(PROCESS_INFORMATION& pi, const std::string& name) {
  handle process(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0)
    return FailWrap(platform::LastWindowsError(), "wait for " + name);
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) return FailWrap(platform::LastWindowsError(), "wait for " + name);
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

class windowsRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> Run(const std::vector<std::string>& argv) override {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return FailWrap(platform::LastWindowsError(), "create pipe");
    handle readEnd(rd), writeEnd(wr);
    // The child must not inherit the read end: with a copy of its own, its writes would not fail
    // once this side has stopped reading.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = wr;
    si.hStdError = wr;
    auto pi = start(argv, &si, TRUE);
    if (!pi) return Fail(pi.error());
    CloseHandle(writeEnd.h);  // the child holds the only write end now: reading ends with it
    // Keeps the destructor from closing the same handle a second time.
    writeEnd.h = nullptr;
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    auto code = wait(*pi, argv[0]);
    if (!code) return Fail(code.error());
    // Converted in one piece, because a multi-byte character may be split between two reads.
    return ProcessOutput{*code, fromOem(bytes)};
  }

  Result<int> RunAttached(const std::vector<std::string>& argv) override {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    auto pi = start(argv, &si, FALSE);
    if (!pi) return Fail(pi.error());
    return wait(*pi, argv[0]);
  }
};

}  // namespace

ProcessRunner& SystemProcessRunner() {
  static windowsRunner r;
  return r;
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(platform::LastWindowsError());
    // A result equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, 1040) until the path fits.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return platform::Utf16ToUtf8(buf);
}

}  // namespace tandril::service
