/*
 * Builds and searches trees of shared nodes, where an Error is a handle to one node. Wrapping and
 * joining make a new node that points at the causes' nodes instead of copying them, so a sentinel
 * keeps its identity however deep it lies. Is and As walk that tree depth first, from the
 * outermost node.
 */
#include "core/error.h"

namespace tandril {

Error::Error(std::string message) : node_(std::make_shared<Node>()) { node_->message = std::move(message); }

std::optional<Error> Error::Unwrap() const {
  if (node_->causes.empty()) return std::nullopt;
  return Error(std::const_pointer_cast<Node>(node_->causes.front()));
}

std::vector<Error> Error::Causes() const {
  std::vector<Error> out;
  for (const auto& c : node_->causes) out.push_back(Error(std::const_pointer_cast<Node>(c)));
  return out;
}

Error Error::WrapWithMessage(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.node_->causes.push_back(cause.node_);
  return e;
}

Error Wrap(const Error& cause, std::string_view prefix) {
  std::string msg(prefix);
  msg += ": ";
  msg += cause.Message();
  return Error::WrapWithMessage(std::move(msg), cause);
}

Error Join(const std::vector<Error>& errs) {
  std::string msg;
  for (size_t i = 0; i < errs.size(); ++i) {
    // Messages a and b give "a\nb"; an empty list gives an empty message and no causes.
    if (i) msg += '\n';
    msg += errs[i].Message();
  }
  Error e(std::move(msg));
  for (const auto& x : errs) e.node_->causes.push_back(x.node_);
  return e;
}

bool Error::Contains(const std::shared_ptr<const Node>& n, const Node* target) {
  if (n.get() == target) return true;
  for (const auto& c : n->causes)
    if (Contains(c, target)) return true;
  return false;
}

bool Is(const Error& err, const Error& target) { return Error::Contains(err.node_, target.node_.get()); }

const void* Error::FindDetail(const std::shared_ptr<const Node>& n, std::type_index t) {
  // A wrapper's own detail hides one of the same type in its causes. The pointer is borrowed: it
  // lasts only while some Error holds the node.
  if (n->detailType && *n->detailType == t) return n->detail.get();
  for (const auto& c : n->causes)
    if (const void* d = FindDetail(c, t)) return d;
  return nullptr;
}

Error NewOsError(std::string message, int code) { return Error::WithDetail(std::move(message), OsError{code}); }

std::optional<int> OsErrorCode(const Error& err) {
  if (const auto* os = As<OsError>(err)) return os->code;
  return std::nullopt;
}

}  // namespace tandril
