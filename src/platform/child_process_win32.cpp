// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

// Tools print in the OEM code page; the system's messages are UTF-8 throughout.
std::string fromOem(const std::string& bytes) {
  if (bytes.empty()) return {};
  // The first call only measures: it returns the number of UTF-16 units the second call will
  // write. When a conversion fails the raw bytes are returned, so a tool's message is not lost.
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  auto u = Utf16ToUtf8(w);
  return u ? *u : bytes;
}

// A bare program name is looked up on PATH only (as ".exe" when it has no
// extension), never in the working directory.
std::optional<std::string> resolve(const std::string& program) {
  // A name with a separator or a colon is already a path and goes on unchanged, without a check
  // that it exists.
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  std::string path = GetEnv("PATH");
  std::vector<std::string> names{program};
  // "tool" is tried as tool.exe and then as tool within one folder before the next folder's turn;
  // "tool.exe" is tried only as it stands.
  if (program.find('.') == std::string::npos) names.insert(names.begin(), program + ".exe");
  size_t pos = 0;
  // For "a;b" (size 3), `pos` goes 0, 2, 4: the last entry needs no semicolon after it. An empty
  // PATH gives one empty entry, which is skipped.
  while (pos <= path.size()) {
    size_t end = path.find(';', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    // An empty entry, as in "a;;b", names no folder and must not lead to the working directory.
    if (dir.empty()) continue;
    for (const auto& n : names) {
      std::string candidate = JoinPath(dir, n);
      auto w = Utf8ToUtf16(candidate);
      if (!w) continue;
      // A folder can carry the program's name too, so existing is not enough.
      DWORD attrs = GetFileAttributesW(w->c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return std::nullopt;
}

// Owns one Windows handle and closes it at the end of the scope. Both null and
// INVALID_HANDLE_VALUE count as no handle, because Windows functions use either to report failure.
// It cannot be copied, since two owners would close the same handle twice.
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

// The environment block CreateProcessW takes: NAME=value entries, each ended
// by a NUL, the whole by one more.
Result<std::wstring> environmentBlock(const std::vector<std::string>& env) {
  // {"A=1", "B=2"} becomes A=1, NUL, B=2, NUL, NUL. One entry that cannot be converted fails the
  // whole block, so a child never starts with part of its environment.
  std::wstring block;
  for (const auto& e : env) {
    auto w = Utf8ToUtf16(e);
    if (!w) return Fail(w.error());
    block += *w;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// How `start` launches a program. Callers fill it by position, as in {&si, FALSE, false, &env}, so
// the order of the fields matters.
struct launchOptions {
  STARTUPINFOW* si;
  BOOL inherit = FALSE;
  bool lookUp = true;                             // argv[0] on PATH
  const std::vector<std::string>* env = nullptr;  // this process's when null
};

// On success the caller owns both handles in the result: `wait` closes them, and callers that do
// not use it must do so themselves.
Result<PROCESS_INFORMATION> start(const std::vector<std::string>& argv, const launchOptions& how) {
  if (argv.empty()) return Fail("run: no program given");
  std::vector<std::string> args = argv;
  if (how.lookUp) {
    auto resolved = resolve(argv[0]);
    // Reported with the code Windows itself uses for a missing file, so callers need not tell the
    // two cases apart.
    if (!resolved) return FailWrap(WindowsError(ERROR_FILE_NOT_FOUND), "start " + argv[0]);
    args[0] = *resolved;
  }
  auto app = Utf8ToUtf16(args[0]);
  // Built from `args`, so that the program sees the resolved path as its argv[0]. CreateProcessW
  // may write into this buffer, which is why it gets the string's own mutable data.
  auto cmd = Utf8ToUtf16(WindowsCommandLine(args));
  if (!app) return FailWrap(app.error(), "start " + argv[0]);
  if (!cmd) return FailWrap(cmd.error(), "start " + argv[0]);
  std::wstring block;
  if (how.env) {
    auto b = environmentBlock(*how.env);
    if (!b) return FailWrap(b.error(), "start " + argv[0]);
    block = std::move(*b);
  }
  // The block is UTF-16; without CREATE_UNICODE_ENVIRONMENT it would be read as ANSI text.
  DWORD flags = CREATE_NO_WINDOW | (how.env ? CREATE_UNICODE_ENVIRONMENT : 0);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, how.inherit, flags, how.env ? block.data() : nullptr,
                      nullptr, how.si, &pi))
    return FailWrap(LastWindowsError(), "start " + argv[0]);
  return pi;
}

Result<int> wait(PROCESS_INFORMATION& pi, const std::string& name) {
  // Takes over both handles, so they are closed on each way out and `pi` must not be used after
  // the call.
  handle process(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0)
    return FailWrap(LastWindowsError(), "wait for " + name);
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) return FailWrap(LastWindowsError(), "wait for " + name);
  // Codes above INT_MAX turn negative: 0xC0000005, an access violation, comes back as -1073741819.
  return static_cast<int>(code);
}

class windowsRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> Run(const std::vector<std::string>& argv) override {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return FailWrap(LastWindowsError(), "create pipe");
    handle readEnd(rd), writeEnd(wr);
    // Both ends were created inheritable; only the write end is meant for the child.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    // Reading from NUL ends at once, so a tool that asks for input does not wait for it.
    handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = wr;
    si.hStdError = wr;
    // Inheritance has to be on here, or the three handles in `si` would mean nothing to the child.
    auto pi = start(argv, {&si, TRUE});
    if (!pi) return Fail(pi.error());
    CloseHandle(writeEnd.h);  // the child holds the only write end now: reading ends with it
    // Keeps the destructor from closing the same handle value again, which by then could belong to
    // something else.
    writeEnd.h = nullptr;
    std::string bytes;
    char buf[4096];
    // The output is read to its end before the wait, because a child facing a full pipe cannot
    // finish.
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    auto code = wait(*pi, argv[0]);
    if (!code) return Fail(code.error());
    // Converted in one piece: a multibyte character may lie across two reads of 4096 bytes.
    return ProcessOutput{*code, fromOem(bytes)};
  }

  Result<int> RunAttached(const std::vector<std::string>& argv) override {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    auto pi = start(argv, {&si});
    if (!pi) return Fail(pi.error());
    return wait(*pi, argv[0]);
  }

  Status Start(const std::vector<std::string>& argv, std::function<void()> onExit) override {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    auto pi = start(argv, {&si});
    if (!pi) return Fail(pi.error());
    // With nobody to tell, no thread is needed: closing the handles does not end the child, and
    // Windows leaves no zombie to collect.
    if (!onExit) {
      CloseHandle(pi->hThread);
      CloseHandle(pi->hProcess);
      return {};
    }
    // The lambda is mutable because `wait` takes its PROCESS_INFORMATION by non-const reference.
    std::thread([pi = *pi, name = argv[0], onExit = std::move(onExit)]() mutable {
      (void)wait(pi, name);
      onExit();
    }).detach();
    return {};
  }

  Status RunLimited(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    Duration limit) override {
    if (argv.empty()) return Fail("no program to start");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // Look-up is off, so argv[0] is used as given, and no handles are inherited.
    auto pi = start(argv, {&si, FALSE, false, &env});
    if (!pi) return Fail(pi.error());
    handle process(pi->hProcess), thread(pi->hThread);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    // A negative limit is raised to 0, which checks once without waiting; cast directly, it would
    // become a very long wait.
    if (WaitForSingleObject(pi->hProcess, static_cast<DWORD>(std::max<long long>(ms, 0))) != WAIT_OBJECT_0) {
      TerminateProcess(pi->hProcess, 1);
      // TerminateProcess only requests the end, so this waits until the child is really gone
      // before reporting it killed.
      WaitForSingleObject(pi->hProcess, INFINITE);
      return Fail("no answer within " + FormatDuration(limit) + ": killed");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(pi->hProcess, &code)) return FailWrap(LastWindowsError(), "wait for " + argv[0]);
    if (code != 0) return Fail(NewOsError("exit status " + std::to_string(code), static_cast<int>(code)));
    return {};
  }

  // The shell asks the user; "runas" asks for elevation even when the
  // program's manifest does not. A declined prompt ends with ERROR_CANCELLED.
  Result<int> RunElevated(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Fail("run: no program given");
    auto file = Utf8ToUtf16(argv[0]);
    if (!file) return FailWrap(file.error(), "start " + argv[0]);
    // The program goes to the shell separately, so only the arguments after it are joined:
    // {"C:\T\app.exe", "--x", "a b"} gives --x "a b", with C:\T as the folder.
    auto params = Utf8ToUtf16(WindowsCommandLine(std::vector<std::string>(argv.begin() + 1, argv.end())));
    if (!params) return FailWrap(params.error(), "start " + argv[0]);
    const std::wstring dir = std::filesystem::path(*file).parent_path().wstring();
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", file->c_str(),
                                                          params->empty() ? nullptr : params->c_str(),
                                                          dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL));
    // ShellExecuteW returns a number, not a real handle; values above 32 mean success, and the
    // rest are error codes.
    if (result > 32) return 0;
    DWORD code = GetLastError();
    // Older shells leave the last error unset and only return their own code.
    if (code == ERROR_SUCCESS) code = static_cast<DWORD>(result);
    return Fail(WindowsError(code));
  }

  Result<std::string> ExecutablePath() override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return Fail(LastWindowsError());
      // A buffer that is too small gets a cut-off path and a return value equal to its size. Only
      // a smaller value proves the path complete; otherwise the size doubles, from 260 to 520 and
      // on.
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(buf.size() * 2);
    }
    return Utf16ToUtf8(buf);
  }
};

}  // namespace

ProcessRunner& SystemProcessRunner() {
  static windowsRunner r;
  return r;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // Each step skips one entry and its NUL; an empty entry marks the end of the block.
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    // Entries of the drive letters' working folders ("=C:=C:\…") are not variables.
    if (*e == L'=') continue;
    // An entry that has no UTF-8 form is left out, and the others are still returned.
    if (auto u = Utf16ToUtf8(e)) out.push_back(std::move(*u));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace tandril::platform
