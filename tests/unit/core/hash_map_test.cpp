#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vemtra {
namespace {

// Random inserts, erasures and look-ups on a few hundred keys, checked
// against the standard's map after every step: the table grows, is made
// again past its erased slots, and finds and sorts what the map holds.
template <typename Key, typename MakeKey>
void CheckAgainstMap(MakeKey makeKey) {
  HashMap<Key, int> table;
  std::map<Key, int> model;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const Key key = makeKey(static_cast<int>(random() % 400));
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 4) {
      case 0:
      case 1: {
        const auto [held, added] = table.Insert(key, value);
        const auto [it, modelAdded] = model.try_emplace(key, value);
        ASSERT_EQ(added, modelAdded);
        ASSERT_EQ(*held, it->second) << "an insert keeps the value there";
        break;
      }
      case 2:
        table.Erase(key);
        model.erase(key);
        break;
      default: table[key] += value; model[key] += value;
    }
    const int* found = table.Find(key);
    const auto it = model.find(key);
    ASSERT_EQ(found != nullptr, it != model.end());
    if (found) {
      ASSERT_EQ(*found, it->second);
    }
    ASSERT_EQ(table.size(), model.size());
  }
  std::vector<Key> sorted;
  for (const Key* key : table.SortedKeys()) sorted.push_back(*key);
  std::vector<Key> expected;
  for (const auto& [key, value] : model) expected.push_back(key);
  EXPECT_EQ(sorted, expected);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.Contains(expected.empty() ? makeKey(0) : expected[0]));
  EXPECT_TRUE(table.Insert(makeKey(1), 5).second) << "usable again after clear";
}

TEST(HashMapTest, AgreesWithTheOrderedMap) {
  // Names that share long prefixes, as paths do, and the empty one.
  CheckAgainstMap<std::string>(
      [](int n) { return n == 0 ? std::string() : "folder/sub/" + std::to_string(n); });
  CheckAgainstMap<int32_t>([](int n) { return (n - 200) * 65536; });
}

TEST(HashMapTest, ManyKeys) {
  HashMap<std::string, bool> table;
  constexpr int count = 100000;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(table.Insert(std::to_string(i), i % 2 == 0).second);
  for (int i = 0; i < count; i += 2) table.Erase(std::to_string(i));
  EXPECT_EQ(table.size(), static_cast<size_t>(count / 2));
  for (int i = 0; i < count; ++i) ASSERT_EQ(table.Contains(std::to_string(i)), i % 2 == 1) << i;
  EXPECT_EQ(table.Find("x"), nullptr);
}

}  // namespace
}  // namespace vemtra
