// Every text enumeration of the service records: read from its values only, its table in
// declaration order (sets of members are written in that order).
#include "ai_service/models/file_pipeline.h"
#include "ai_service/models/file_progress.h"
#include "ai_service/models/file_task.h"
#include "ai_service/models/file_type.h"
#include "ai_service/models/index_content.h"
#include "ai_service/models/task_info.h"

#include <gtest/gtest.h>

#include <set>

namespace ai_service::models {
namespace {

namespace record = ai_service_common::record;

// Empty on purpose: the typed suite needs a class template to instantiate for each enumeration.
template <class E>
class TextEnumTest : public ::testing::Test {};

using TextEnums = ::testing::Types<UuidType, FileTaskType, FileTypeEnum, TaskType, TaskProgressStatus,
                                   FileProgressStatus, PipelineStatus, GeneratorType, HighlightInfoType>;
// An enumeration added to TextEnums gets the whole test, provided it has an EnumTraits table.
TYPED_TEST_SUITE(TextEnumTest, TextEnums);

TYPED_TEST(TextEnumTest, ReadFromValuesOnlyAndListedInDeclarationOrder) {
  using E = TypeParam;
  std::set<std::string_view> values;
  const auto entries = record::enum_entries<E>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // The position in the table must equal the member's integer: FAILED of PipelineStatus is entry
    // 2 and has the value 2. A swapped or skipped entry fails here.
    EXPECT_EQ(record::enum_int(entry.member), static_cast<std::int64_t>(i)) << entry.name;
    // insert reports false for a repeated value, which would make reading ambiguous.
    EXPECT_TRUE(values.insert(entry.value).second) << entry.value;
    EXPECT_EQ(record::from_json<E>(record::Json(entry.value)), entry.member);
    // Names are no substitute for values: "failed" is read, "FAILED" is refused.
    EXPECT_THROW(record::from_json<E>(record::Json(entry.name)), record::ValidationError) << entry.name;
    EXPECT_EQ(record::qualified_name(entry.member),
              std::string(record::EnumTraits<E>::type_name) + "." + std::string(entry.name));
  }
}

}  // namespace
}  // namespace ai_service::models
