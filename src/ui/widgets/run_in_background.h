// Work off the GUI thread whose result comes back to it: `work` runs on a
// thread of its own, `then` runs with its result on the thread of `context`,
// and only while `context` exists, so a result never lands in a closed window.
#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <optional>
#include <utility>

namespace tandril::ui {

template <typename Work, typename Then>
void RunInBackground(QObject* context, Work work, Then then) {
  using R = decltype(work());
  auto result = std::make_shared<std::optional<R>>();
  QThread* thread = QThread::create([result, work = std::move(work)]() mutable { result->emplace(work()); });
  QObject::connect(thread, &QThread::finished, context, [result, then = std::move(then)]() mutable {
    if (*result) then(std::move(**result));
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace tandril::ui
