// Objects that keep their buffers from use to use (parsers, zlib streams), lent
// to one user at a time. They are not kept per thread: MinGW frees a
// thread-local object's storage before running its destructor when a Windows
// thread ends, so a thread-local object with a destructor corrupts the heap there.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tandril {

template <typename T>
class LendingPool {
 public:
  // The object while the lease lives; it goes back to the pool after.
  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_->GiveBack(std::move(item_)); }
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    friend class LendingPool;
    Lease(LendingPool* pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
    LendingPool* pool_;
    std::unique_ptr<T> item_;
  };

  // A free object, or a new one when all are lent.
  Lease Borrow() {
    std::lock_guard lk(mu_);
    if (free_.empty()) return Lease(this, std::make_unique<T>());
    auto item = std::move(free_.back());
    free_.pop_back();
    return Lease(this, std::move(item));
  }

 private:
  void GiveBack(std::unique_ptr<T> item) {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(item));
  }
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace tandril
