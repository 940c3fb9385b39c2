// Errors are values: a message, an optional cause chain, an identity for sentinels
// and optional typed details. Nothing here throws.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace tandril {

class Error {
 public:
  // A plain error with its own identity.
  explicit Error(std::string message);

  // The full message: wrapping prefixes followed by the cause's message.
  const std::string& Message() const { return node_->message; }

  // The wrapped cause, if any (the first one for a joined error).
  std::optional<Error> Unwrap() const;
  // Every direct cause: one for a wrap, several for a join.
  std::vector<Error> Causes() const;

  // Identity: two Error values are the same error when they share one node.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Attaches a typed detail (an HTTP status, an OS error number, ...), found later with As<T>.
  template <typename T>
  static Error WithDetail(std::string message, T detail) {
    Error e(std::move(message));
    e.node_->detailType = std::type_index(typeid(T));
    e.node_->detail = std::make_shared<T>(std::move(detail));
    return e;
  }
  template <typename T>
  static Error WithDetail(std::string message, T detail, const Error& cause) {
    Error e = WithDetail<T>(std::move(message), std::move(detail));
    e.node_->causes.push_back(cause.node_);
    return e;
  }

  // A new error with `message` as its whole text and `cause` kept inspectable.
  static Error WrapWithMessage(std::string message, const Error& cause);

 private:
  struct Node {
    std::string message;
    std::vector<std::shared_ptr<const Node>> causes;
    std::optional<std::type_index> detailType;
    std::shared_ptr<const void> detail;
  };
  explicit Error(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;

  friend Error Wrap(const Error& cause, std::string_view prefix);
  friend Error Join(const std::vector<Error>& errs);
  friend bool Is(const Error& err, const Error& target);
  template <typename T>
  friend const T* As(const Error& err);
  static const void* FindDetail(const std::shared_ptr<const Node>& n, std::type_index t);
  static bool Contains(const std::shared_ptr<const Node>& n, const Node* target);
};

// "prefix: cause". The cause stays inspectable with Is and As.
Error Wrap(const Error& cause, std::string_view prefix);

// One error of several: the messages one per line; Is and As look into each.
Error Join(const std::vector<Error>& errs);

// Whether `target` (usually a sentinel) is err itself or anywhere in its chain.
bool Is(const Error& err, const Error& target);

// The first detail of type T in the chain, or nullptr.
template <typename T>
const T* As(const Error& err) {
  return static_cast<const T*>(Error::FindDetail(err.node_, std::type_index(typeid(T))));
}

// An operating-system error number (errno on Linux, GetLastError on Windows, or a
// Windows service error such as 1060 carried by the platform layer).
struct OsError {
  int code = 0;
};
Error NewOsError(std::string message, int code);
// The OS error number anywhere in the chain, or nullopt.
std::optional<int> OsErrorCode(const Error& err);

// A result nobody looks at is a failure nobody hears of: both are [[nodiscard]].
// Write `(void)f();` where ignoring one is really meant, with a comment why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> FailWrap(const Error& cause, std::string_view prefix) {
  return std::unexpected(Wrap(cause, prefix));
}

}  // namespace tandril
