/*
 * Checks that a run given only the program name returns -1.
 */
#include <gtest/gtest.h>
#include "sim/sim_machine.h"
#include "main/run.h"
TEST(Smoke, UsageOnNoArgs) {
  vexa::sim::SimMachine m; vexa::sim::SimScope s(m);
  const wchar_t* argv[] = {L"vexa.exe"};
  EXPECT_EQ(vexa::Run(1, argv), -1);
}
