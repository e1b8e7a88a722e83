#include <Quorvex/Core/DataStore.h>
#include <gtest/gtest.h>
using namespace Quorvex::Core;
TEST(Smoke, Basic) {
  DataStore s;
  s["a"] = DataStore(1LL);
  EXPECT_EQ(s("a", 0LL), 1);
  EXPECT_THROW(s.ToInt(), DataStoreReadTypeViolation);
}
