/*
 * Runs every test inside one private home set up before them all.
 */
#include <gtest/gtest.h>

#include "engine/tests/test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mv::engine::testing::PrivateHome);
  return RUN_ALL_TESTS();
}
