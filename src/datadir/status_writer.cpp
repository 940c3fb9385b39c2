#include "datadir/status_writer.h"

#include "platform/file_io.h"

namespace tandril::datadir {

Status StatusWriter::Write(const SyncStatus& status) {
  // Readable by the tray, which runs as the desktop user.
  auto st = platform::WriteFileAtomic(path_, MarshalStatus(status), 0644);
  if (st) return {};
  const auto* failed = platform::FailedWrite(st.error());
  if (failed && failed->step == platform::WriteStep::rename) return FailWrap(st.error(), "rename status file");
  return FailWrap(st.error(), "write status temp file");
}

}  // namespace tandril::datadir
