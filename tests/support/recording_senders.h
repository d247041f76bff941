// Senders for tests: a sender factory whose senders record every delivery and thumbnail
// request, with the options they were made with, and fail on demand. Install it in place of
// the real factory with ScopedSenderFactory:
//
//   RecordingSenders senders;
//   ScopedSenderFactory use(senders.factory());
//   ... code that posts index data ...
//   EXPECT_EQ(senders.deliveries().size(), 1u);
//   senders.before_each_call([] { throw std::runtime_error("receiver down"); });
//
// Thread safety: thread-safe. Lifetime: senders made by factory() refer to this object,
// which must outlive them.
#pragma once

#include "ai_service/factory/sender_factory.h"
#include "ai_service/managers/database_connection_manager.h"
#include "ai_service_common/record/json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ai_service::testing {

class RecordingSenders {
 public:
  struct Delivery {
    ai_service_common::record::Json message;
    std::optional<std::string> orla_id;
    factory::SenderOptions options;
  };
  struct Thumbnail {
    std::string uid, orla_id, output_path;
  };

  // Every later delivery and thumbnail request first runs `hook`: a hook that throws makes
  // the call fail and records nothing; one that returns lets the call be recorded (a test
  // can look at the state of things at the moment of delivery). An empty function removes
  // the hook.
  void before_each_call(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // What each later thumbnail request does once it is recorded: write the file at its
  // output_path, or throw to refuse it (per call, by looking at the request). An empty
  // function (the default) only records.
  void on_thumbnail(std::function<void(const Thumbnail&)> action) {
    std::lock_guard lock(mutex_);
    thumbnail_action_ = std::move(action);
  }

  managers::SenderFactoryFunction factory() {
    return [this](const factory::SenderOptions& options) { return std::make_unique<Sender>(*this, options); };
  }

  std::vector<Delivery> deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  std::vector<Thumbnail> thumbnails() const {
    std::lock_guard lock(mutex_);
    return thumbnails_;
  }
  // Senders made so far, by any operation.
  int senders_made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  class Sender : public utils::sender::DataSender {
   public:
    Sender(RecordingSenders& owner, factory::SenderOptions options) : owner_(owner), options_(std::move(options)) {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.made_;
    }
    ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                                                const std::optional<std::string>& orla_id) override {
      owner_.run_hook();
      std::lock_guard lock(owner_.mutex_);
      owner_.deliveries_.push_back({message, orla_id, options_});
      return nullptr;
    }
    void download_thumbnail(const std::string& uid, const std::string& orla_id,
                            const std::string& output_path) override {
      owner_.run_hook();
      std::function<void(const Thumbnail&)> action;
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.thumbnails_.push_back({uid, orla_id, output_path});
        action = owner_.thumbnail_action_;
      }
      if (action) action(Thumbnail{uid, orla_id, output_path});
    }

   private:
    RecordingSenders& owner_;
    factory::SenderOptions options_;
  };

  void run_hook() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
  }

  mutable std::mutex mutex_;
  std::function<void()> hook_;
  std::function<void(const Thumbnail&)> thumbnail_action_;
  std::vector<Delivery> deliveries_;
  std::vector<Thumbnail> thumbnails_;
  int made_ = 0;
};

}  // namespace ai_service::testing
