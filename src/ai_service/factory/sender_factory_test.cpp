/*
 * Checks which concrete sender the factory builds for each frontend and which options reach it. A
 * test sets the frontend through the sandbox's environment, calls create_sender and looks behind
 * the DataSender base with dynamic_cast. The order matters: settings must be in place before the
 * call that is meant to see them.
 */
#include "ai_service/factory/sender_factory.h"

#include "ai_service/utils/sender/ondrel_index_data_sender.h"
#include "ai_service/utils/sender/quorva_ipc_sender.h"
#include "ai_service/utils/sender/rovozo_index_data_sender.h"
#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"
#include "tests/support/settings_sandbox.h"

#include <gtest/gtest.h>

namespace ai_service::factory {
namespace {

using utils::sender::OndrelIndexDataSender;
using utils::sender::QuorvaIpcSender;
using utils::sender::RovozoIndexDataSender;
using utils::sender::TesselTcpIndexDataSender;

// What the receiver connection passes.
const SenderOptions kConnectionOptions{"127.0.0.1", 9100, "/ignored.sock", 10};

class SenderFactoryTest : public ::testing::Test {
 protected:
  void serve(const std::string& frontend) { sandbox_.set_env("SERVICE_FRONTEND", frontend); }

  // A member, so each test starts with a sandbox of its own.
  testing::SettingsSandbox sandbox_;
};

TEST_F(SenderFactoryTest, EachFrontendGetsANewSenderOfItsOwn) {
  serve("Tessel");
  const auto first = SenderFactory::create_sender(kConnectionOptions);
  const auto second = SenderFactory::create_sender(kConnectionOptions);
  EXPECT_NE(first.get(), second.get());
  // The pointer form of the cast gives null for a wrong type, and the ASSERT then stops the test
  // before the pointer is used.
  const auto* tessel = dynamic_cast<const TesselTcpIndexDataSender*>(first.get());
  ASSERT_NE(tessel, nullptr);
  EXPECT_EQ(tessel->ip(), "127.0.0.1");
  EXPECT_EQ(tessel->port(), 9100);
  EXPECT_EQ(tessel->timeout(), 10);
  // Without a time-out or an address: 10 s, and no host or port.
  const auto bare = SenderFactory::create_sender({});
  // The reference form throws std::bad_cast for a wrong type, so no null check is needed.
  EXPECT_EQ(dynamic_cast<const TesselTcpIndexDataSender&>(*bare).timeout(), 10);
  EXPECT_EQ(dynamic_cast<const TesselTcpIndexDataSender&>(*bare).ip(), std::nullopt);

  serve("Quorva");
  // The temporary sender lives until the end of the full expression, so the cast pointer is still
  // valid when it is compared.
  EXPECT_NE(dynamic_cast<const QuorvaIpcSender*>(SenderFactory::create_sender(kConnectionOptions).get()), nullptr);

  serve("Ondrel");
  // 2.5 differs from the default of 10, so the check below can tell a passed time-out from a
  // replaced one.
  const auto ondrel = SenderFactory::create_sender({.timeout = 2.5});
  ASSERT_NE(dynamic_cast<const OndrelIndexDataSender*>(ondrel.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const OndrelIndexDataSender&>(*ondrel).timeout(), 2.5);
  EXPECT_EQ(dynamic_cast<const OndrelIndexDataSender&>(*SenderFactory::create_sender({})).timeout(), 10);
}

// One frontend and the same options are used while the .env file changes, so a different
// collection or an error can only come from reading the setting again.
TEST_F(SenderFactoryTest, TheRovozoSenderTakesTheCollectionNameAtEachCall) {
  serve("Rovozo");
  const auto sender = SenderFactory::create_sender(kConnectionOptions);
  ASSERT_NE(dynamic_cast<const RovozoIndexDataSender*>(sender.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const RovozoIndexDataSender&>(*sender).collection_config().name, "test_collection");

  sandbox_.write_dotenv(".env", "COLLECTION_NAME=gte-multilingual-base\n");
  EXPECT_EQ(dynamic_cast<const RovozoIndexDataSender&>(*SenderFactory::create_sender(kConnectionOptions))
                .collection_config()
                .name,
            "gte-multilingual-base");

  // An unknown collection name is refused while the sender is being built, not at its first use.
  sandbox_.write_dotenv(".env", "COLLECTION_NAME=elsewhere\n");
  EXPECT_THROW(SenderFactory::create_sender(kConnectionOptions), std::invalid_argument);
  // Nor can a sender be built without the service's address.
  sandbox_.write_dotenv(".env", "");
  // The .env file was emptied first because the unknown name would throw the same exception type
  // and hide the missing address.
  EXPECT_THROW(SenderFactory::create_sender({}), std::invalid_argument);
}

}  // namespace
}  // namespace ai_service::factory
