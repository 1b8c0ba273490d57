#include "platform/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace vexa::platform {
namespace {

// A run confined to fewer processors (taskset, a cgroup's cpuset) starts no more threads
// than it may use; every processor of the machine made two-core runs start fifteen.
TEST(ProcessTest, UsableProcessorsFollowTheAffinityMask) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(UsableProcessorCount(), static_cast<unsigned>(CPU_COUNT(&mine)));
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  unsigned confined = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) confined = UsableProcessorCount();
  }).join();
  EXPECT_EQ(confined, 1u);
}

}  // namespace
}  // namespace vexa::platform
