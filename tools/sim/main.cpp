// tandril-sim: runs the JTL-Wawi simulator (and the Veltra simulator when it is
// built in) until SIGTERM or SIGINT. Once both listen it prints one JSON line with
// their addresses on stdout, and writes the same line to --ports-file if asked.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "core/time.h"
#include "sim/jtl_sim.h"
#include "sim/veltra_sim.h"

namespace {

using tandril::Result;
using tandril::Time;
using namespace tandril::sim;

constexpr const char* kUsage = R"(usage: tandril-sim [flags]

Runs the JTL-Wawi simulator and the Veltra simulator on 127.0.0.1 until SIGTERM or
SIGINT. Prints one JSON line with their base URLs and ports once both listen.

  --seed N                 shop seed (default 1); the same seed gives the same shop
  --orders N               number of generated orders (default 1000)
  --return-percent N       share of orders with a return (default: the 4 % of the kinds)
  --from TIME              creation time of the first order (default 2024-01-01)
  --to TIME                creation time of the last order (default 2024-12-31T23:59:59Z)
                           TIME: RFC 3339, a date (2024-05-01), now, or now-<n>d / now-<duration>
  --jtl-api-key KEY        on-premise key ("Authorization: Wawi KEY")
  --jtl-cloud-token TOKEN  cloud token ("Authorization: Bearer TOKEN")
  --jtl-tenant-id ID       cloud tenant id ("X-Tenant-ID"), checked when set
  --jtl-port PORT          JTL-Wawi port (default: any free port)
  --next-page-number MODE  number (default), null or absent
  --max-page-size N        cut larger page sizes to N (default: no limit)
  --utc-times              times in UTC instead of Europe/Berlin
  --shapes SHAPES          default, or vendor: the shapes of the vendor's published API
  --veltra-token TOKEN     bearer token Veltra requires (default: none)
  --veltra-port PORT       Veltra port (default: any free port)
  --no-veltra              run the JTL-Wawi simulator only
  --host HOST              listen address (default 127.0.0.1)
  --ports-file FILE        also write the JSON line to FILE (replaced atomically, removed on exit)
  --help                   this text
)";

// Relative forms are resolved against the clock at the moment of the call. With "--from now-1d
// --to now" the clock is read twice, so the span differs from 24 hours by the moment between the
// two calls.
Result<Time> ParseWhen(std::string_view text) {
  if (text == "now") return tandril::NowUTC();
  if (text.starts_with("now-")) {
    std::string_view d = text.substr(4);
    tandril::Duration back;
    // A trailing "d" selects whole days, counted here as 24 hours each; other suffixes go to
    // ParseDuration.
    if (d.ends_with("d")) {
      int64_t days = 0;
      try {
        size_t used = 0;
        days = std::stoll(std::string(d.substr(0, d.size() - 1)), &used);
        // stoll stops quietly at the first character it can't use, so the consumed length is
        // compared as well: "now-3xd" passes "3x", only one of two characters is used, and the
        // throw lands in the handler below. An empty count, as in "now-d", makes stoll itself
        // throw.
        if (used != d.size() - 1) throw std::invalid_argument("trailing text");
      } catch (const std::exception&) {
        return tandril::Fail(fmt::format("bad day count in \"{}\"", text));
      }
      back = std::chrono::hours(24 * days);
    } else {
      auto parsed = tandril::ParseDuration(d);
      if (!parsed) return tandril::FailWrap(parsed.error(), "bad duration");
      back = *parsed;
    }
    return tandril::NowUTC().Add(-back);
  }
  return tandril::ParseTimeOrDate(text);
}

// Writes a sibling file and renames it over the target, so a reader polling for the path finds the
// previous content or the full new line, never half of it. The sibling shares the target's
// directory because rename can't cross file systems, and the process id keeps two simulators from
// sharing a temporary name.
bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = fmt::format("{}.tmp-{}", path, getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    // Buffered text may not have reached the file yet; flushing first lets the check below see a
    // failed write, such as on a full disk.
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns the exit code so that main can report and leave in one statement. The message goes to
// stderr, which keeps stdout free for the JSON line.
int Fail(const std::string& message) {
  std::cerr << "tandril-sim: " << message << "\n";
  return 2;
}

}  // namespace

// Exits with 0 after --help or a stop signal, and with 2 on a bad flag or a failed start. Flags
// take effect in order, so a repeated one overrides the earlier value, and a bad flag placed
// before --help still fails.
int main(int argc, char** argv) {
  JtlSimOptions jtl;
  std::string veltraToken, portsFile;
  int veltraPort = 0;
  bool withVeltra = true;

  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Advances the loop's own index, so the argument taken is not read as a flag afterwards.
    // Whatever follows is accepted, even text starting with dashes: "--host --utc-times" sets the
    // host to "--utc-times".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](int64_t& out) -> bool {
      auto v = value();
      if (!v) return false;
      try {
        size_t used = 0;
        out = std::stoll(*v, &used);
        // The whole argument must be numeric: "12x" uses 2 of 3 characters and is refused.
        return used == v->size();
      } catch (const std::exception&) {
        return false;
      }
    };
    int64_t n = 0;
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (flag == "--seed") {
      if (!number(n) || n < 0) return Fail("--seed needs a number");
      jtl.seed = uint64_t(n);
    } else if (flag == "--orders") {
      if (!number(n) || n < 0) return Fail("--orders needs a number of 0 or more");
      jtl.orders = n;
    } else if (flag == "--return-percent") {
      // The range is tested on the 64-bit value, before the narrowing to int.
      if (!number(n) || n < 0 || n > 100) return Fail("--return-percent needs a number from 0 to 100");
      jtl.returnPercent = int(n);
    } else if (flag == "--from" || flag == "--to") {
      auto v = value();
      if (!v) return Fail(fmt::format("{} needs a time", flag));
      auto t = ParseWhen(*v);
      if (!t) return Fail(fmt::format("{}: {}", flag, t.error().Message()));
      (flag == "--from" ? jtl.from : jtl.to) = *t;
    } else if (flag == "--jtl-api-key") {
      auto v = value();
      if (!v) return Fail("--jtl-api-key needs a key");
      jtl.apiKey = *v;
    } else if (flag == "--jtl-cloud-token") {
      auto v = value();
      if (!v) return Fail("--jtl-cloud-token needs a token");
      jtl.cloudToken = *v;
    } else if (flag == "--jtl-tenant-id") {
      auto v = value();
      if (!v) return Fail("--jtl-tenant-id needs an id");
      jtl.tenantId = *v;
    } else if (flag == "--jtl-port") {
      if (!number(n) || n < 0 || n > 65535) return Fail("--jtl-port needs a port number");
      jtl.port = int(n);
    } else if (flag == "--next-page-number") {
      auto v = value();
      // A missing value and an unrecognised one both end up as nullopt, so one message serves for
      // both.
      auto m = v ? ParseNextPageMode(*v) : std::nullopt;
      if (!m) return Fail("--next-page-number is one of number, null, absent");
      jtl.nextPage = *m;
    } else if (flag == "--max-page-size") {
      if (!number(n) || n < 0) return Fail("--max-page-size needs a number");
      jtl.maxPageSize = int(n);
    } else if (flag == "--utc-times") {
      jtl.utcTimes = true;
    } else if (flag == "--shapes") {
      auto v = value();
      auto sh = v ? ParseShapes(*v) : std::nullopt;
      if (!sh) return Fail("--shapes is one of default, vendor");
      jtl.shapes = *sh;
    } else if (flag == "--veltra-token") {
      auto v = value();
      if (!v) return Fail("--veltra-token needs a token");
      veltraToken = *v;
    } else if (flag == "--veltra-port") {
      if (!number(n) || n < 0 || n > 65535) return Fail("--veltra-port needs a port number");
      veltraPort = int(n);
    } else if (flag == "--no-veltra") {
      withVeltra = false;
    } else if (flag == "--host") {
      auto v = value();
      if (!v) return Fail("--host needs an address");
      jtl.host = *v;
    } else if (flag == "--ports-file") {
      auto v = value();
      if (!v) return Fail("--ports-file needs a path");
      portsFile = *v;
    } else {
      return Fail(fmt::format("unknown flag {}; see --help", flag));
    }
  }

  // Block the stop signals before any server thread exists, so that only sigwait
  // below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Threads inherit the signal mask of their creator, which is why this precedes both Start calls.
  // A stop signal arriving during startup stays pending and is picked up by sigwait once the
  // address line is out.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the peer has closed would otherwise kill the process; ignored, the
  // write just fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);

  auto sim = JtlSim::Start(jtl);
  if (!sim) return Fail(sim.error().Message());
  // The ordered variant keeps insertion order, so the keys come out as jtl, veltra, pid.
  nlohmann::ordered_json line;
  line["jtl"] = {{"baseUrl", (*sim)->BaseURL()}, {"controlUrl", (*sim)->ControlURL()}, {"port", (*sim)->Port()}};

  // Stays null with --no-veltra; the printed line then has no "veltra" key.
  std::unique_ptr<VeltraSim> veltra;
  if (withVeltra) {
    VeltraSimOptions vo;
    vo.host = jtl.host;
    vo.port = veltraPort;
    vo.token = veltraToken;
    auto v = VeltraSim::Start(vo);
    // Returning here destroys sim, whose destructor stops the server already running.
    if (!v) return Fail(v.error().Message());
    veltra = std::move(*v);
    line["veltra"] = {{"baseUrl", veltra->BaseURL()}, {"port", veltra->Port()}};
  }
  line["pid"] = getpid();

  const std::string text = line.dump() + "\n";
  // The file is in place before the line appears on stdout, so a parent process that waits for the
  // line can open the file straight away.
  if (!portsFile.empty() && !WriteAtomically(portsFile, text)) return Fail("cannot write " + portsFile);
  // The flush is needed because stdout is usually fully buffered on a pipe and the process blocks
  // right after this; without it the reader would wait until exit.
  std::cout << text << std::flush;

  int sig = 0;
  // Parks the main thread while the server threads do the work. Either signal ends the wait, and
  // which one arrived makes no difference.
  sigwait(&stopSignals, &sig);
  (*sim)->Stop();
  if (veltra) veltra->Stop();
  // Removed only after both servers have stopped, on this normal path.
  if (!portsFile.empty()) std::remove(portsFile.c_str());
  return 0;
}
