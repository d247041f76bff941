/*
 * Exercises the singleton mix-in through small classes that each pick a policy in kInit and supply
 * a private initialize(). The tests get the object from construct(), read its initialisation state
 * with singleton_is_init_executed() and replace it with reset_instance(). Objects and static
 * counters outlive a single test in the process, so the tests that share Slow reset it and its
 * counters first, and others compare against a value read beforehand.
 */
#include "ai_service_common/utils/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ai_service_common::utils {
namespace {

// Run-once; its initialisation can be made to fail and to linger so that a second thread
// arrives while it runs.
class Slow : public SingletonMixIn<Slow> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kRunOnce;
  static inline std::atomic<int> init_calls{0};
  static inline std::atomic<int> failures_left{0};
  static inline std::atomic<bool> linger{false};
  int value = 0;

 private:
  // The constructor and initialize() are private, so the mix-in needs friendship to reach them,
  // and other code has to go through construct().
  friend class SingletonMixIn<Slow>;
  Slow() = default;
  void initialize() {
    // Counted before the possible throw, so a failed attempt is included: with failures_left = 1,
    // one failure and one success give 2.
    ++init_calls;
    if (failures_left > 0) {
      --failures_left;
      throw std::runtime_error("not yet");
    }
    // The pause comes before value is set, so a thread handed the object too early would read 0
    // instead of 42.
    if (linger) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = 42;
  }
};

class Inner : public SingletonMixIn<Inner> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kRunOnce;
  bool ready = false;

 private:
  friend class SingletonMixIn<Inner>;
  Inner() = default;
  void initialize() { ready = true; }
};

// Its first initialisation constructs Inner for the first time, on the same thread.
class Outer : public SingletonMixIn<Outer> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kRunOnce;
  bool inner_ready = false;

 private:
  friend class SingletonMixIn<Outer>;
  Outer() = default;
  void initialize() { inner_ready = Inner::construct().ready; }
};

class EveryTime : public SingletonMixIn<EveryTime> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kEveryConstruction;
  int runs = 0;

 private:
  friend class SingletonMixIn<EveryTime>;
  EveryTime() = default;
  void initialize() { ++runs; }
};

// No test may construct this class: its state has to stay nullopt, which differs from the false
// seen after a failed initialisation or a reset.
class Untouched : public SingletonMixIn<Untouched> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kRunOnce;

 private:
  friend class SingletonMixIn<Untouched>;
  Untouched() = default;
  void initialize() {}
};

class Resettable : public SingletonMixIn<Resettable> {
 public:
  static constexpr SingletonInit kInit = SingletonInit::kRunOnce;
  static inline int next_id = 0;
  int id = 0;

 private:
  friend class SingletonMixIn<Resettable>;
  Resettable() = default;
  void initialize() { id = ++next_id; }
};

TEST(Singleton, FailedFirstInitialisationRunsAgainOnTheSameObject) {
  Slow::reset_instance();
  Slow::init_calls = 0;
  Slow::failures_left = 1;
  EXPECT_THROW(Slow::construct(), std::runtime_error);
  EXPECT_EQ(Slow::singleton_is_init_executed(), false);
  Slow& first = Slow::construct();
  EXPECT_EQ(first.value, 42);
  EXPECT_EQ(&Slow::construct(), &first);
  EXPECT_EQ(Slow::init_calls, 2);
  EXPECT_EQ(Slow::singleton_is_init_executed(), true);
}

TEST(Singleton, NestedFirstConstructionOnOneThreadCompletes) {
  EXPECT_TRUE(Outer::construct().inner_ready);
  EXPECT_EQ(Inner::singleton_is_init_executed(), true);
}

TEST(Singleton, EveryConstructionRunsThePlainInitialisationOnOneObject) {
  EveryTime& a = EveryTime::construct();
  // Copied because a and b are the same object, so a.runs changes with the second construct().
  const int before = a.runs;
  EveryTime& b = EveryTime::construct();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(b.runs, before + 1);
}

TEST(Singleton, ClassesKeepSeparateFlags) {
  Inner::construct();
  EXPECT_EQ(Untouched::singleton_is_init_executed(), std::nullopt);
}

TEST(Singleton, ResetGivesANewObjectAndKeepsTheOldOneValid) {
  Resettable& old = Resettable::construct();
  const int old_id = old.id;
  Resettable::reset_instance();
  EXPECT_EQ(Resettable::singleton_is_init_executed(), false);
  Resettable& fresh = Resettable::construct();
  // Comparing addresses proves a new object only while the old one is still alive; otherwise its
  // memory could be reused.
  EXPECT_NE(&fresh, &old);
  EXPECT_EQ(fresh.id, old_id + 1);
  EXPECT_EQ(old.id, old_id);
}

TEST(SingletonConcurrency, RacingFirstConstructionsInitialiseOnce) {
  Slow::reset_instance();
  Slow::init_calls = 0;
  Slow::failures_left = 0;
  Slow::linger = true;
  constexpr int kThreads = 8;
  // A starting gate: each thread counts itself in and spins until all 8 have arrived, so their
  // construct() calls overlap.
  std::atomic<int> waiting{kThreads};
  // Sized up front so that each thread writes only its own element, with no reallocation and no
  // lock.
  std::vector<Slow*> seen(kThreads);
  std::vector<int> values(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      Slow& s = Slow::construct();
      seen[i] = &s;
      values[i] = s.value;  // never a half-initialised object
    });
  }
  for (auto& t : threads) t.join();
  // The flag is static and would slow later initialisations of Slow.
  Slow::linger = false;
  EXPECT_EQ(Slow::init_calls, 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(values[i], 42);
  }
}

}  // namespace
}  // namespace ai_service_common::utils
