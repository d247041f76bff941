// The base of the service's process-wide singletons: one instance per class, reached
// through an accessor function, created bare at the first construction and then filled by
// the class's initialisation.
//
//   class FileQueueManager : public SingletonMixIn<FileQueueManager> {
//    public:
//     static constexpr SingletonInit kInit = SingletonInit::kRunOnce;
//    private:
//     friend class SingletonMixIn<FileQueueManager>;
//     FileQueueManager() = default;   // bare object: nothing read, nothing loaded
//     void initialize();              // fills it; may throw
//   };
//   FileQueueManager& get_file_queue_manager() { return FileQueueManager::construct(); }
//
// With kRunOnce the initialisation runs at the first construction only; when it throws, the
// error reaches the caller, the instance stays created but uninitialised and the next
// construction runs the initialisation again on the same object. With kEveryConstruction it
// runs at every construction, without the lock; such a class must replace its state in one
// step (see the settings).
//
// Thread safety: construct() may be called from any thread. Creation and every first
// run-once initialisation are serialised by one process-wide lock that its holder may take
// again, so a first initialisation may construct other singletons on the same thread.
// After the initialisation a construction costs two atomic loads and takes no lock.
// Ownership: instances are leaked on purpose and live until the process ends (threads may
// outlive static destructors); reset_instance() forgets the instance but never frees it, so
// references kept from before stay valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ai_service_common::utils {

enum class SingletonInit { kRunOnce, kEveryConstruction };

// The one lock behind every singleton creation and first run-once initialisation.
std::recursive_mutex& singleton_lock();

template <class Derived>
class SingletonMixIn {
 public:
  // The instance, created and initialised as the class's SingletonInit says.
  static Derived& construct() {
    Derived& instance = create();
    if constexpr (Derived::kInit == SingletonInit::kRunOnce) {
      Slot& s = slot();
      if (s.init_state.load(std::memory_order_acquire) == kInitDone) return instance;
      std::lock_guard lock(singleton_lock());
      const std::int8_t state = s.init_state.load(std::memory_order_acquire);
      if (state == kInitDone) return instance;
      if (state == kInitAbsent) s.init_state.store(kInitPending, std::memory_order_release);
      instance.initialize();  // a throw leaves the flag false
      s.init_state.store(kInitDone, std::memory_order_release);
    } else {
      instance.initialize();
    }
    return instance;
  }

  // Forgets the instance and clears the run-once flag; the next construction makes a new
  // object. Takes no lock: not for use while other threads construct or use the class.
  static void reset_instance() {
    Slot& s = slot();
    if (Derived* old = s.instance.exchange(nullptr, std::memory_order_acq_rel)) retire(old);
    s.init_state.store(kInitPending, std::memory_order_release);
  }

  // The run-once flag: absent before the first construction, false until an
  // initialisation has completed, true after.
  static std::optional<bool> singleton_is_init_executed() {
    const std::int8_t state = slot().init_state.load(std::memory_order_acquire);
    if (state == kInitAbsent) return std::nullopt;
    return state == kInitDone;
  }

 protected:
  SingletonMixIn() = default;
  ~SingletonMixIn() = default;
  SingletonMixIn(const SingletonMixIn&) = delete;
  SingletonMixIn& operator=(const SingletonMixIn&) = delete;

 private:
  static constexpr std::int8_t kInitAbsent = -1;
  static constexpr std::int8_t kInitPending = 0;
  static constexpr std::int8_t kInitDone = 1;

  struct Slot {
    std::atomic<Derived*> instance{nullptr};
    std::atomic<std::int8_t> init_state{kInitAbsent};
  };

  // Trivially destructible, so it survives static destruction; one per singleton class.
  static Slot& slot() {
    static Slot s;
    return s;
  }

  // Keeps a forgotten instance reachable: references to it stay valid for the process.
  static void retire(Derived* old) {
    static std::vector<Derived*>& retired = *new std::vector<Derived*>();
    std::lock_guard lock(singleton_lock());
    retired.push_back(old);
  }

  static Derived& create() {
    Slot& s = slot();
    if (Derived* existing = s.instance.load(std::memory_order_acquire)) return *existing;
    std::lock_guard lock(singleton_lock());
    Derived* instance = s.instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
      instance = new Derived();
      s.instance.store(instance, std::memory_order_release);
    }
    return *instance;
  }
};

}  // namespace ai_service_common::utils
