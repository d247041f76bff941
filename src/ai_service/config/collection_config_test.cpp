/*
 * Checks that a lookup returns the shared record for an exact name and that the list is an
 * independent copy.
 */
#include "ai_service/config/collection_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ai_service::config {
namespace {

TEST(CollectionConfigTest, LooksUpByExactName) {
  EXPECT_EQ(get_collection_config("test_collection").embedding_dim, 768);
  EXPECT_EQ(get_collection_config("gte-multilingual-base").embedding_dim, 768);
  // Equal addresses show that both calls return the same record, not copies.
  EXPECT_EQ(&get_collection_config("test_collection"), &get_collection_config("test_collection"));
  // Differences in case, a trailing blank and an empty name must each be refused, with the name
  // repeated unchanged in the message.
  for (const char* unknown : {"Test_Collection", "test_collection ", ""}) {
    try {
      get_collection_config(unknown);
      ADD_FAILURE() << unknown;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Collection config not found for collection: ") + unknown);
    }
  }
}

TEST(CollectionConfigTest, ListIsACopyInTableOrder) {
  auto configs = get_collection_configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].name, "test_collection");
  EXPECT_EQ(configs[1].name, "gte-multilingual-base");
  // Changing the copy must leave the table's 768 as it was.
  configs[0].embedding_dim = 1;
  EXPECT_EQ(get_collection_config("test_collection").embedding_dim, 768);
  // Also fixes the key order of the JSON, which follows the order in fields().
  EXPECT_EQ(ai_service_common::record::dump_compact(ai_service_common::record::to_json(configs[1])),
            R"({"name":"gte-multilingual-base","embedding_dim":768})");
}

}  // namespace
}  // namespace ai_service::config
