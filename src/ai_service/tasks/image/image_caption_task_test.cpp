/*
 * Checks how stored image descriptions become index contents. Each test asks the task class for a
 * file's result path, puts a description file there or leaves it out, and then reads it back
 * through get_index_contents. No task object is built and no captioning is run.
 */
#include "ai_service/tasks/image/image_caption_task.h"

#include "ai_service_common/models/image_caption.h"
#include "ai_service_common/utils/file_errors.h"
#include "ai_service_common/utils/file_utils.h"
#include "tests/support/service_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace ai_service::tasks::image {
namespace {

using ai_service_common::models::BaseImageInfo;
using ai_service_common::models::RatioBbox;
using ai_service_common::record::Json;
using ai_service_common::record::to_json;
using managers::FileTaskWrapper;
using models::GeneratorType;
using models::HighlightInfoType;

// Leaving out the boxes gives an absent list, which the first test keeps apart from a list that is
// present but empty.
BaseImageInfo described(std::string text, std::optional<std::vector<RatioBbox>> boxes = std::nullopt) {
  return BaseImageInfo{std::move(text), std::move(boxes)};
}

// Five descriptions are stored and four come back, because the object with empty text is dropped.
TEST(ImageCaptionTaskTest, DescriptionsWithTextBecomeContentsCaptionsThenObjectsThenRegions) {
  testing::service_folders();
  const auto box = RatioBbox::make(0.1, 0.2, 0.5, 0.6);
  ai_service_common::models::BaseImageInfos infos;
  // Stored regions first: the order of the contents is the kinds', not the file's.
  infos.region_infos.insert(described("a lamp"));
  // An empty list still counts as having boxes: its highlight is a bounding box with an empty
  // array, while "a lamp", stored without a list, gets UNKNOWN.
  infos.region_infos.insert(described("an empty box list", std::vector<RatioBbox>{}));
  infos.object_infos.insert(described(""));
  infos.object_infos.insert(described("a cat", std::vector<RatioBbox>{box}));
  infos.captions.insert(described("a cat on a sofa", std::vector<RatioBbox>{box, box}));
  const auto file = FileTaskWrapper::from_file_path("/generated/caption-reader.png");
  const auto path = ImageCaptionTask::task_class().get_result_path(file);
  EXPECT_EQ(path.filename(), "image_caption_task.ttr");
  ai_service_common::utils::FileUtils::save_record_object(path, infos);

  const auto contents = ImageCaptionTask::task_class().get_index_contents(file).contents;

  // An assertion that stops the test, since the loop below indexes contents by the expected
  // positions.
  ASSERT_EQ(contents.size(), 4u);
  const std::vector<std::pair<std::string, GeneratorType>> expected = {
      {"a cat on a sofa", GeneratorType::IMAGE_CAPTION},
      {"a cat", GeneratorType::IMAGE_OBJECT_DETECTION},
      {"a lamp", GeneratorType::IMAGE_REGION_INFO},
      {"an empty box list", GeneratorType::IMAGE_REGION_INFO},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(contents[i].content, expected[i].first);
    EXPECT_EQ(contents[i].generator_type, expected[i].second);
    EXPECT_FALSE(contents[i].embedding_content.has_value());
  }
  EXPECT_EQ(contents[0].highlight_info.highlight_type, HighlightInfoType::RATIO_BOUNDING_BOX);
  EXPECT_EQ(contents[0].highlight_info.info, to_json(std::vector<RatioBbox>{box, box}));
  EXPECT_EQ(contents[2].highlight_info.highlight_type, HighlightInfoType::UNKNOWN);
  EXPECT_EQ(contents[3].highlight_info.highlight_type, HighlightInfoType::RATIO_BOUNDING_BOX);
  EXPECT_EQ(contents[3].highlight_info.info, Json::array());
}

// The path must have no result file at first, so this test uses an image name of its own.
TEST(ImageCaptionTaskTest, AMissingOrInvalidDescriptionFileIsRaised) {
  testing::service_folders();
  const auto file = FileTaskWrapper::from_file_path("/generated/caption-missing.png");
  const auto path = ImageCaptionTask::task_class().get_result_path(file);
  try {
    ImageCaptionTask::task_class().get_index_contents(file);
    // Reached only if nothing was thrown; the try block is written out so that the message can be
    // compared too.
    ADD_FAILURE() << "no error";
  } catch (const ai_service_common::utils::FileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "File " + path.string() + " does not exist.");
  }
  // The JSON itself parses, but the text is a number, so the failure comes from reading it as a
  // record.
  ai_service_common::utils::FileUtils::save_file(path, R"({"captions": [{"text": 5}]})");
  EXPECT_ANY_THROW(ImageCaptionTask::task_class().get_index_contents(file));
}

}  // namespace
}  // namespace ai_service::tasks::image
