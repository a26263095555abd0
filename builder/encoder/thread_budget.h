// The threads the encoder may use, shared by the files encoded at once: a
// file that is encoded while the others are done takes the cores they left.
// What a file's delta is never depends on how many threads it got.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vemtra::builder {

class ThreadBudget {
 public:
  explicit ThreadBudget(int threads) : free(std::max(threads, 1)) {}
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

  // Up to `wanted` threads, fewer (or none) when others hold them.
  int TryTake(int wanted) {
    int now = free.load();
    while (now > 0 && wanted > 0) {
      const int taken = std::min(now, wanted);
      if (free.compare_exchange_weak(now, now - taken)) return taken;
    }
    return 0;
  }
  // The calling thread's own share: taken even when none is free, so that
  // files encoded at once leave nothing for helpers.
  void Enter() { free.fetch_sub(1); }
  void Give(int threads) { free.fetch_add(threads); }

 private:
  std::atomic<int> free;
};

// A thread's share of the budget for as long as it encodes.
class BudgetShare {
 public:
  explicit BudgetShare(ThreadBudget* budget) : budget(budget) {
    if (budget) budget->Enter();
  }
  ~BudgetShare() {
    if (budget) budget->Give(1);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

 private:
  ThreadBudget* budget;
};

// Runs task(i) for every i below `count`, on the calling thread and on as
// many helpers as the budget gives (none without one). The tasks must not
// depend on one another's order. The failure of the lowest i is rethrown
// once all have ended.
template <typename Task>
void RunTasks(size_t count, ThreadBudget* budget, const Task& task) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  const int helpers = budget && count > 1 ? budget->TryTake(static_cast<int>(count - 1)) : 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
  if (helpers > 0) budget->Give(helpers);
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace vemtra::builder
