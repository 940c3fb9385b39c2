// The release manifest from the update host, and the choice of a release.
#include "fuzz_input.h"
#include "update/manifest.h"

using namespace tandril::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto releases = ParseManifest(tandril::fuzz::Text(data, size));
  if (!releases) return 0;
  HostPolicy policy;
  policy.allowedHosts = {"updates.example.com"};
  for (const char* channel : {"stable", "beta"}) (void)SelectRelease(*releases, "1.0.0", channel, policy);
  return 0;
}
