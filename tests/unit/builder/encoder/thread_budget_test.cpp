#include "builder/encoder/thread_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vemtra::builder {
namespace {

TEST(ThreadBudgetTest, TakesWhatIsFreeAndCountsTheEncodingThreads) {
  ThreadBudget budget(4);
  EXPECT_EQ(budget.TryTake(3), 3);
  EXPECT_EQ(budget.TryTake(3), 1);
  EXPECT_EQ(budget.TryTake(1), 0);
  budget.Give(4);
  {
    // Five files encoded at once on a budget of four leave no helper.
    std::vector<std::unique_ptr<BudgetShare>> shares;
    for (int i = 0; i < 5; ++i) shares.push_back(std::make_unique<BudgetShare>(&budget));
    EXPECT_EQ(budget.TryTake(1), 0);
    shares.resize(2);
    EXPECT_EQ(budget.TryTake(8), 2);
    budget.Give(2);
  }
  EXPECT_EQ(budget.TryTake(8), 4);
}

// Every task runs once, on the calling thread (which holds its share, as an
// encoding thread does) and the helpers the budget gives; the first failure
// by task number is the one rethrown, after all have ended; the helpers go
// back to the budget.
TEST(ThreadBudgetTest, RunTasksRunsEachOnceAndRethrowsTheLowestFailure) {
  const struct {
    const char* name;
    int budget;  // 0: none
    size_t expectedMaxThreads;
  } cases[] = {{"no budget", 0, 1}, {"one thread", 1, 1}, {"four threads", 4, 4}};
  for (const auto& c : cases) {
    std::unique_ptr<ThreadBudget> budget;
    if (c.budget > 0) budget = std::make_unique<ThreadBudget>(c.budget);
    std::vector<std::atomic<int>> runs(50);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::string caught;
    try {
      const BudgetShare share(budget.get());
      RunTasks(runs.size(), budget.get(), [&](size_t i) {
        ++runs[i];
        {
          const std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        if (i == 30 || i == 7) throw std::runtime_error("task " + std::to_string(i));
      });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    EXPECT_EQ(caught, "task 7") << c.name;
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << c.name << ", task " << i;
    EXPECT_LE(threads.size(), c.expectedMaxThreads) << c.name;
    if (c.budget == 0) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    } else {
      EXPECT_EQ(budget->TryTake(c.budget + 1), c.budget) << c.name;
    }
  }
}

}  // namespace
}  // namespace vemtra::builder
