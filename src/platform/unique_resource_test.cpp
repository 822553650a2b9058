/*
 * Checks that a resource owner cannot be copied or mixed up with another kind, and that it gives
 * its resource back once, however it lets go. Trait types with static functions write each close
 * into the Ledger that a file-wide pointer names, and the tests compare that list with the values
 * their owners held. Where owners live in an inner block, the check after it also covers their
 * destructors. The last two tests put the process and service handle owners on a simulated machine
 * and read its counters and last error instead of a Ledger.
 */
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "platform/scoped_handle.h"
#include "services/service_handle.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

// A resource kind whose "closes" are recorded, so that a test sees every close and its order.
struct Ledger {
  std::vector<int> closed;
  // What CountedTraits::Close returns. The close is recorded either way, and the other two traits
  // types do not read it.
  bool closeSucceeds = true;
};
// The traits' functions are static and carry no state, so they reach the running test's record
// through this pointer. It is null outside a fixture test, so an owner holding one of these kinds
// must be gone before TearDown.
Ledger* ledger = nullptr;

struct CountedTraits {
  using Type = int;
  static Type Invalid() { return -1; }
  static bool Close(Type value) {
    ledger->closed.push_back(value);
    return ledger->closeSucceeds;
  }
};
using Counted = UniqueResource<CountedTraits>;

struct SilentTraits {
  using Type = int;
  static Type Invalid() { return 0; }
  static void Close(Type value) { ledger->closed.push_back(value); }
};

// A kind held by value that == cannot compare, told valid by its traits.
struct Slot {
  int id;
  bool filled;
};
// Slot has no operator==, so the owner must find IsValid here and use it; comparing with Invalid()
// would not compile.
struct SlotTraits {
  using Type = Slot;
  static Type Invalid() { return Slot{0, false}; }
  static bool IsValid(const Type& slot) { return slot.filled; }
  static void Close(Type slot) { ledger->closed.push_back(slot.id); }
};

static_assert(!std::is_copy_constructible_v<Counted> && !std::is_copy_assignable_v<Counted>,
              "an owner is never copied");
static_assert(std::is_nothrow_move_constructible_v<Counted> &&
                  std::is_nothrow_move_assignable_v<Counted>,
              "an owner moves into containers without a copy");
static_assert(!std::is_convertible_v<Counted, int> && !std::is_convertible_v<ScopedHandle, Handle>,
              "the value leaves only through get() or release()");
static_assert(!std::is_convertible_v<Counted, bool>, "operator bool is explicit");
// A handle of one kind passed where another kind, or a process ID, is meant must not compile.
static_assert(!std::is_convertible_v<Handle, ScHandle> && !std::is_convertible_v<ScHandle, Handle>,
              "process and service handles are apart");
static_assert(!std::is_convertible_v<uint32_t, Handle> &&
                  !std::is_convertible_v<uint32_t, ScHandle>,
              "a process ID is no handle");
static_assert(!std::is_convertible_v<Handle, std::uintptr_t> &&
                  !std::is_convertible_v<Handle, bool>,
              "a handle's value leaves only through value()");
// The owners' constructors from a value are explicit, which is_convertible does not see, so the
// last two checks ask is_constructible.
static_assert(!std::is_convertible_v<ServiceHandle, ScHandle> &&
                  !std::is_constructible_v<ServiceHandle, Handle> &&
                  !std::is_constructible_v<ScopedHandle, ScHandle>,
              "each owner holds its own kind");

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ledger = &record_; }
  void TearDown() override { ledger = nullptr; }
  const std::vector<int>& closed() const { return record_.closed; }

  Ledger record_;
};

TEST_F(UniqueResourceTest, EachResourceIsClosedOnceWhateverWayItsOwnerLetsGo) {
  {
    Counted none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
    Counted zero(0);  // 0 is a value like any other when the invalid one is -1
    EXPECT_TRUE(zero);
  }
  EXPECT_EQ(closed(), (std::vector<int>{0}));

  record_.closed.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Counted c(2);
    c = std::move(b);  // closes 2, takes 1
    EXPECT_EQ(closed(), (std::vector<int>{2}));
    Counted& same = c;
    c = std::move(same);  // moving onto itself keeps the resource
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(closed(), (std::vector<int>{2}));
  }
  // Only c still holds something at the end of the block; a and b were emptied by the moves and
  // add no entry.
  EXPECT_EQ(closed(), (std::vector<int>{2, 1}));

  record_.closed.clear();
  {
    Counted kept(3);
    EXPECT_EQ(kept.release(), 3);
    EXPECT_FALSE(kept);
  }
  EXPECT_TRUE(closed().empty());

  record_.closed.clear();
  {
    std::vector<Counted> many;
    for (int i = 10; i < 20; ++i) many.emplace_back(i);  // grows, moving the owners
  }
  // Each reallocation destroys moved-from owners, which hold -1 and close nothing, so the ten
  // values 10 to 19 give ten entries. Only the number is checked, not the order in which the
  // vector destroys its elements.
  EXPECT_EQ(closed().size(), 10u);
}

TEST_F(UniqueResourceTest, ResetAndPutCloseWhatIsHeldFirst) {
  Counted owner(4);
  EXPECT_TRUE(owner.reset(5));
  EXPECT_EQ(closed(), (std::vector<int>{4}));
  EXPECT_EQ(owner.get(), 5);

  // The pointer leads into the owner itself, so what is written through it is owned at once. put()
  // empties the owner first; otherwise the write would overwrite 5 without closing it.
  int* slot = owner.put();
  EXPECT_EQ(closed(), (std::vector<int>{4, 5}));
  EXPECT_EQ(*slot, -1) << "a call that fails to fill the slot leaves the owner empty";
  *slot = 6;
  EXPECT_EQ(owner.get(), 6);
  EXPECT_TRUE(owner.reset());
  EXPECT_FALSE(owner);
  EXPECT_EQ(closed(), (std::vector<int>{4, 5, 6}));
}

TEST_F(UniqueResourceTest, ResetTellsWhetherTheCloseSucceeded) {
  struct Case {
    const char* what;
    bool holds;
    bool closeSucceeds;
    bool expected;
  };
  const Case cases[] = {
      {"closed", true, true, true},
      {"close failed", true, false, false},
      {"nothing held, nothing closed", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty list. The assignment keeps the address of record_, so the
    // global pointer stays good, and the previous case's owner is already destroyed.
    record_ = Ledger{{}, c.closeSucceeds};
    // -1 is the invalid value, so the third case builds an empty owner. Its close would report
    // failure, yet true is expected, because reset() returns before it calls Close.
    Counted owner(c.holds ? 7 : -1);
    EXPECT_EQ(owner.reset(), c.expected);
    EXPECT_EQ(closed().size(), c.holds ? 1u : 0u);
    EXPECT_FALSE(owner) << "a failed close still gives the resource up";
  }
  // A kind whose close tells nothing reports success.
  UniqueResource<SilentTraits> silent(8);
  // The last case left closeSucceeds false, so this true comes from reset() itself and not from
  // the record.
  EXPECT_TRUE(silent.reset());
}

TEST_F(UniqueResourceTest, AKindWithoutEqualityIsToldValidByItsTraits) {
  {
    UniqueResource<SlotTraits> empty;
    EXPECT_FALSE(empty);
    UniqueResource<SlotTraits> filled(Slot{9, true});
    EXPECT_TRUE(filled);
    Slot* out = empty.put();
    *out = Slot{10, true};
    // Validity is worked out from the stored value on each call, so filling the slot is enough to
    // make the owner hold it.
    EXPECT_TRUE(empty);
  }
  // Locals are destroyed in reverse order, so filled closes 9 before empty closes 10. The put() on
  // the empty owner recorded no 0.
  EXPECT_EQ(closed(), (std::vector<int>{9, 10}));
}

TEST(ScopedHandleTest, ClosesThroughThePlatformOnceAndReportsAFailedClose) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.AddProcess(612, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
  machine.AddProcess(613, L"C:\\Orvane\\Core\\bin\\other.exe", L"other.exe").closeFails = true;
  {
    ScopedHandle first(machine.OpenProcess(win::kMaximumAllowed, false, 612));
    ASSERT_TRUE(first);
    // The simulated machine fails the test on a second close of one handle.
    ScopedHandle moved(std::move(first));
    ScopedHandle assigned;
    assigned = std::move(moved);
    EXPECT_EQ(machine.OpenHandleCount(), 1);
  }
  EXPECT_EQ(machine.OpenHandleCount(), 0);
  // The two emptied owners made no call at all; the open count alone would not show that.
  EXPECT_EQ(machine.calls.closes, 1);

  ScopedHandle failing(machine.OpenProcess(win::kMaximumAllowed, false, 613));
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing.reset());
  // reset() does nothing after the close that could replace the last error, so the caller can
  // still read why it failed.
  EXPECT_EQ(machine.GetLastError(), win::kErrorInvalidHandle);
  EXPECT_FALSE(failing);
  EXPECT_TRUE(failing.reset()) << "nothing held";
  // One close from the block above and the failed one; the second reset() adds none.
  EXPECT_EQ(machine.calls.closes, 2);
}

TEST(ServiceHandleTest, ClosesThroughTheServiceManagerOnceAndReportsAFailedClose) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.scm.Add(L"OrvaneCore", L"C:\\Orvane\\Core\\bin\\core.exe");
  machine.scm.Add(L"OrvaneSync", L"C:\\Orvane\\Core\\bin\\sync.exe").closeFails = true;
  ServiceHandle manager(machine.OpenSCManager(win::kScManagerConnect));
  ASSERT_TRUE(manager);
  {
    ServiceHandle first(
        machine.OpenService(manager.get(), L"OrvaneCore", win::kServiceQueryStatus));
    ASSERT_TRUE(first);
    // The simulated machine fails the test on a second close of one handle.
    ServiceHandle moved(std::move(first));
    ServiceHandle assigned;
    assigned = std::move(moved);
    // The manager's handle and the one service handle that passed through three owners; after the
    // block only the manager's is left.
    EXPECT_EQ(machine.scm.OpenHandleCount(), 2);
  }
  EXPECT_EQ(machine.scm.OpenHandleCount(), 1);

  ServiceHandle failing(
      machine.OpenService(manager.get(), L"OrvaneSync", win::kServiceQueryStatus));
  ASSERT_TRUE(failing);
  EXPECT_FALSE(failing.reset());
  EXPECT_EQ(machine.GetLastError(), win::kErrorInvalidHandle);
  EXPECT_FALSE(failing);
  EXPECT_TRUE(manager.reset());
  EXPECT_EQ(machine.scm.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace vexa
