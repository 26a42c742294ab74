// The open-addressing table: what is set is found, a replace gives the value
// before, and removing a key in the middle of a run of collisions (always,
// or where it holds a given value) leaves every other key findable, also
// where the run wraps around the end of the array.
#include "link/open_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(OpenTable, AgreesWithAMapThroughSetsAndRemoves) {
  // 64 buckets and keys from a small range: long runs of collisions.
  OpenTable<6> table;
  std::map<uint32_t, int16_t> model;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; step++) {
    uint32_t key = 1 + random() % 90;
    auto held = model.find(key);
    int before = held == model.end() ? -1 : held->second;
    int16_t value = int16_t(random() % 1000);
    switch (model.size() >= 48 ? random() % 2 : random() % 5) {
      case 0:
        open_table_remove(&table, key);
        model.erase(key);
        break;
      case 1: {
        // Removed only where it holds that value: the one it has, or another.
        int16_t named = random() % 2 == 0 && before >= 0 ? int16_t(before) : value;
        open_table_remove_value(&table, key, named);
        if (named == before) model.erase(key);
        break;
      }
      case 2:
        ASSERT_EQ(open_table_replace(&table, key, value), before) << "step " << step;
        model[key] = value;
        break;
      default:
        open_table_set(&table, key, value);
        model[key] = value;
    }
    for (uint32_t probe = 0; probe <= 91; probe++) {
      auto it = model.find(probe);
      ASSERT_EQ(open_table_find(table, probe), it == model.end() ? -1 : it->second)
          << "step " << step << " key " << probe;
    }
  }
  open_table_clear(&table);
  for (uint32_t probe = 0; probe <= 91; probe++) EXPECT_EQ(open_table_find(table, probe), -1);
}

}  // namespace
