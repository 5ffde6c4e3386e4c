/*
 * Pins down that setting a name again overwrites its value, and that names differing in case or
 * spacing are distinct.
 */
#include <gtest/gtest.h>

#include "util/var.h"

TEST(VarStore, SetReplacesAndNamesAreExact) {
  VarStore vars;
  vars.set("Hash", "64");
  vars.set("Hash", "128");
  vars.set("hash", "1");
  vars.set("Foo Bar", "");
  EXPECT_EQ(vars.get("Hash"), "128");
  EXPECT_EQ(vars.get("hash"), "1");
  EXPECT_EQ(vars.get("Foo Bar"), "");
  EXPECT_EXIT(vars.get("Foo  Bar"), testing::ExitedWithCode(1), "^unknown variable 'Foo  Bar'\n$");
}
