// Work spread over threads whose results are taken in order: what makes the
// output the same whatever the number of threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vemtra::builder {

namespace ordered_detail {
struct InlineIdle {
  const std::function<void()>& idle;
  std::chrono::milliseconds period;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

  void RunIfDue() {
    if (!idle || std::chrono::steady_clock::now() - last < period) return;
    idle();
    last = std::chrono::steady_clock::now();
  }
};
// The one-thread RunOrdered running on this thread, if any (a plain pointer:
// a thread_local with a destructor fails at thread exit in MinGW builds).
inline thread_local InlineIdle* inlineIdle = nullptr;
}  // namespace ordered_detail

// Called by long work now and then: where a one-thread RunOrdered does the
// work on its calling thread, runs its idle() when that is due (a progress
// line that moves within a large item); anywhere else, nothing.
inline void IdleWhileWorking() {
  if (ordered_detail::inlineIdle) ordered_detail::inlineIdle->RunIfDue();
}

// Runs produce(i) for every i below `count` on `threads` worker threads and
// hands each result to consume(i, result) on the calling thread, in the
// order of i. A worker starts item i only while fewer than `window` results
// wait to be consumed. While the calling thread waits, it runs idle() about
// every `idlePeriod`. A failure of produce(i) or consume(i) stops the
// workers; the one with the lowest i is rethrown. With one thread, the
// calling thread does the work itself (no hand-over per item, which costs a
// small item more than its work), and runs idle() between items and where
// the work calls IdleWhileWorking.
template <typename T>
void RunOrdered(size_t count, int threads, size_t window, const std::function<T(size_t)>& produce,
                const std::function<void(size_t, T&&)>& consume, const std::function<void()>& idle = {},
                std::chrono::milliseconds idlePeriod = std::chrono::milliseconds(200)) {
  if (threads <= 1) {
    ordered_detail::InlineIdle inlineIdle{idle, idlePeriod};
    ordered_detail::InlineIdle* const outer = std::exchange(ordered_detail::inlineIdle, &inlineIdle);
    try {
      for (size_t i = 0; i < count; ++i) {
        consume(i, produce(i));
        inlineIdle.RunIfDue();
      }
    } catch (...) {
      ordered_detail::inlineIdle = outer;
      throw;
    }
    ordered_detail::inlineIdle = outer;
    return;
  }
  struct Slot {
    std::optional<T> result;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextItem = 0, consumed = 0;
  bool stopping = false;

  auto work = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || nextItem >= count || nextItem < consumed + window; });
      if (stopping || nextItem >= count) return;
      const size_t i = nextItem++;
      lock.unlock();
      std::optional<T> result;
      std::exception_ptr error;
      try {
        result.emplace(produce(i));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      slots[i].result = std::move(result);
      slots[i].error = error;
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  };
  const size_t workerCount =
      std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), std::max<size_t>(count, 1));
  auto lastIdle = std::chrono::steady_clock::now();
  try {
    for (size_t t = 0; t < workerCount; ++t) workers.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
      std::unique_lock lock(mutex);
      while (!slots[i].result && !slots[i].error) {
        if (!idle) {
          changed.wait(lock);
          continue;
        }
        changed.wait_for(lock, idlePeriod);
        if (std::chrono::steady_clock::now() - lastIdle >= idlePeriod) {
          lock.unlock();
          idle();
          lastIdle = std::chrono::steady_clock::now();
          lock.lock();
        }
      }
      if (slots[i].error) std::rethrow_exception(slots[i].error);
      T result = std::move(*slots[i].result);
      slots[i].result.reset();
      lock.unlock();
      consume(i, std::move(result));
      lock.lock();
      consumed = i + 1;
      changed.notify_all();
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

}  // namespace vemtra::builder
