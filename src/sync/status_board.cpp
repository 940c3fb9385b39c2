/*
 * Gathers what several tasks report about a tenant into fields under one mutex, and turns them
 * into a status record on request. The setters change memory only; nothing reaches the file until
 * Publish overlays the fields on the caller's inputs, composes the record and writes it.
 */
#include "sync/status_board.h"

namespace tandril::sync {

StatusBoard::StatusBoard(std::string statusPath) : writer_(std::move(statusPath)) {}

// The caller must hold mu_ for as long as it uses the returned reference.
std::optional<bool>& StatusBoard::flag(Endpoint e) {
  switch (e) {
    case Endpoint::JTL:
      return jtlReachable_;
    case Endpoint::JTLLicence:
      return licensed_;
    case Endpoint::Veltra:
      break;
  }
  return veltraReachable_;
}

void StatusBoard::SetReachability(const Reachability& r) {
  std::lock_guard lk(mu_);
  jtlReachable_ = r.JTL;
  veltraReachable_ = r.Veltra;
  licensed_ = r.Licensed;
}

bool StatusBoard::MarkReachable(Endpoint e) {
  std::lock_guard lk(mu_);
  auto& f = flag(e);
  // An absent flag compares unequal to true just as false does, so both the first answer and a
  // recovery return true; a repeated success returns false.
  if (f == true) return false;
  f = true;
  return true;
}

void StatusBoard::MarkFailed(Endpoint e) {
  std::lock_guard lk(mu_);
  flag(e) = false;
  // A missing licence still proves that JTL answered. A failure of Endpoint::JTL, in contrast,
  // leaves licensed_ at its last value.
  if (e == Endpoint::JTLLicence) jtlReachable_ = true;
}

void StatusBoard::MarkAllReachable() {
  std::lock_guard lk(mu_);
  jtlReachable_ = veltraReachable_ = licensed_ = true;
}

void StatusBoard::BeginCycle(std::optional<CommandType> operation) {
  std::lock_guard lk(mu_);
  operation_ = operation;
  progress_.reset();
}

std::optional<CommandType> StatusBoard::Operation() const {
  std::lock_guard lk(mu_);
  return operation_;
}

void StatusBoard::SetProgress(std::optional<Progress> progress) {
  std::lock_guard lk(mu_);
  progress_ = std::move(progress);
}

void StatusBoard::SetImportPhase(ImportPhase phase) {
  std::lock_guard lk(mu_);
  importPhase_ = phase;
}

std::optional<ImportPhase> StatusBoard::CurrentImportPhase() const {
  std::lock_guard lk(mu_);
  return importPhase_;
}

// The total grows while the last count is replaced: cycles that push 5 and then 0 orders leave 5
// and 0.
void StatusBoard::CountSynced(int64_t pushed) {
  std::lock_guard lk(mu_);
  ordersSynced_ += pushed;
  lastSyncCount_ = pushed;
}

void StatusBoard::SetTotals(std::optional<int64_t> sentToVeltra, std::optional<int64_t> jtlTotal) {
  std::lock_guard lk(mu_);
  if (sentToVeltra) sentToVeltra_ = *sentToVeltra;
  if (jtlTotal) jtlTotal_ = *jtlTotal;
}

Status StatusBoard::Publish(SyncState state, const std::optional<Error>& err, EngineStatusInputs read,
                            const Time& now) {
  std::lock_guard lk(mu_);
  read.ordersSynced = ordersSynced_;
  read.lastSyncCount = lastSyncCount_;
  read.sentToVeltra = sentToVeltra_;
  read.jtlTotal = jtlTotal_;
  read.jtlReachable = jtlReachable_;
  read.veltraReachable = veltraReachable_;
  read.licensed = licensed_;
  read.operation = operation_;
  read.progress = progress_;
  read.importPhase = importPhase_;
  // Stored before the write, so Last returns this record even when writing the file fails.
  last_ = ComposeEngineStatus(state, err, read, now, lastSyncAt_);
  return writer_.Write(last_);
}

SyncStatus StatusBoard::Last() const {
  std::lock_guard lk(mu_);
  return last_;
}

int64_t StatusBoard::OrdersSynced() const {
  std::lock_guard lk(mu_);
  return ordersSynced_;
}

}  // namespace tandril::sync
