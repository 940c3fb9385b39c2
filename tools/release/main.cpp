// tandril-release: writes the release manifest entry of a built installer.
//
//   tandril-release --installer tandril-setup.exe --version 1.0.1 --channel stable
//                   --url https://updates.tandril.de/jtl/1.0.1/tandril-setup.exe
//                   [--notes TEXT | --notes-file FILE] [--published-at RFC3339]
//                   [--manifest manifest.json]
//
// With --manifest the release is added to that file (created when missing) and
// the file replaced whole; otherwise the manifest is written to standard output.
// Refuses, with exit code 1, what the service built from this tree would refuse.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/file_io.h"
#include "release/manifest_file.h"
#include "release/release_entry.h"
#include "update/json_time.h"

namespace {

using namespace tandril;

constexpr const char* usage =
    "usage: tandril-release --installer FILE --version VERSION --channel stable|beta --url URL\n"
    "                       [--notes TEXT | --notes-file FILE] [--published-at RFC3339] [--manifest FILE]\n";

// For failures of the work itself, exit code 1; mistakes on the command line return 2 from main
// instead.
int fail(const std::string& message) {
  fmt::print(stderr, "tandril-release: {}\n", message);
  return 1;
}

// Binary mode keeps the line ends as they are in the file, and the stream buffer iterators keep
// blanks that formatted reading would skip.
Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("cannot read {}", path));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Options are collected first, then checked together, then turned into a release that is merged
// into the manifest. Output comes last, so a refusal at any earlier step leaves an existing
// manifest file as it was.
int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes effect when the loop reaches it: a wrong argument further left ends the program first.
    if (a == "--help" || a == "-h") {
      fmt::print("{}", usage);
      return 0;
    }
    static const char* known[] = {"--installer", "--version",    "--channel",      "--url",
                                  "--notes",     "--notes-file", "--published-at", "--manifest"};
    bool ok = false;
    for (const char* k : known) ok = ok || a == k;
    // Every option needs a value, so a known one in last place is incomplete. Repeats are refused
    // rather than letting the last one win.
    if (!ok || i + 1 >= argc || opts.contains(a)) {
      fmt::print(stderr, "tandril-release: {} {}\n{}", ok ? "repeated or incomplete" : "unknown argument", a, usage);
      return 2;
    }
    // The value is taken as it stands, even if it starts with dashes, and ++i keeps the loop from
    // reading it as an option.
    opts[a] = argv[++i];
  }
  for (const char* required : {"--installer", "--version", "--channel", "--url"}) {
    if (!opts.contains(required)) {
      fmt::print(stderr, "tandril-release: {} is required\n{}", required, usage);
      return 2;
    }
  }
  if (opts.contains("--notes") && opts.contains("--notes-file")) {
    fmt::print(stderr, "tandril-release: --notes and --notes-file exclude each other\n");
    return 2;
  }

  release::ReleaseInput in;
  in.installerPath = opts["--installer"];
  in.version = opts["--version"];
  in.channel = opts["--channel"];
  in.url = opts["--url"];
  if (opts.contains("--notes")) in.notes = opts["--notes"];
  if (opts.contains("--notes-file")) {
    auto notes = readFile(opts["--notes-file"]);
    if (!notes) return fail(notes.error().Message());
    in.notes = *notes;
  }
  // The default, replaced below when --published-at is given.
  in.publishedAt = FromUnix(NowUTC().Unix());  // whole seconds read better in the manifest
  if (opts.contains("--published-at")) {
    auto t = update::ParseJSONTime(opts["--published-at"]);
    if (!t) return fail(fmt::format("--published-at: {}", t.error().Message()));
    in.publishedAt = *t;
  }

  auto rel = release::MakeRelease(in);
  if (!rel) return fail(rel.error().Message());

  std::string existing;
  // An empty --manifest value counts as no file, so the manifest then goes to standard output.
  const std::string manifestPath = opts.contains("--manifest") ? opts["--manifest"] : "";
  if (!manifestPath.empty()) {
    auto text = platform::ReadFileIfExists(manifestPath);
    if (!text) return fail(text.error().Message());
    // Two layers: the result tells whether reading worked, the optional inside it whether the file
    // exists. A missing file leaves the text empty, which AddRelease takes as a manifest without
    // releases.
    if (*text) existing = **text;
  }
  auto manifest = release::AddRelease(existing, *rel);
  if (!manifest) return fail(manifest.error().Message());

  if (manifestPath.empty()) {
    // The manifest is passed as an argument because its braces would be read as format fields in
    // the format string.
    fmt::print("{}", *manifest);
    return 0;
  }
  if (auto st = platform::WriteFileAtomic(manifestPath, *manifest, 0644, "manifest-*.json"); !st)
    return fail(st.error().Message());
  // Shows the version from the finished entry, which is the canonical form and may differ from
  // what was typed.
  fmt::print(stderr, "tandril-release: {} {} ({} bytes, sha256 {}) added to {}\n", rel->version,
             rel->prerelease ? "beta" : "stable", rel->installer.size, rel->installer.sha256, manifestPath);
  return 0;
}
