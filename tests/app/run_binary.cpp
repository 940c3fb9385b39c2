#include "run_binary.h"

#include <fstream>

#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::testing {

RunResult RunBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& stdinText) {
  TempDir dir;
  std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
  std::ofstream(in) << stdinText;
  std::vector<std::string> argv{TANDRIL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r;
  {
    Child child(argv, EnvironmentWith(env), {in, out, err});
    if (child.Pid() < 0) return r;
    // Every run ends by itself; the limit only keeps a hung one from hanging the suite.
    r.exitCode = child.Wait(std::chrono::minutes(10));
  }
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

}  // namespace tandril::testing
