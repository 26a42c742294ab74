// The open-addressing table: what is set is found, and removing a key in the
// middle of a run of collisions leaves every other key findable, also where
// the run wraps around the end of the array.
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
    if (random() % 3 == 0 || model.size() >= 48) {
      open_table_remove(&table, key);
      model.erase(key);
    } else {
      int16_t value = int16_t(random() % 1000);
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
