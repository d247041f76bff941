#include "ai_service/tasks/image/image_caption_task.h"

#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/models/image_caption.h"
#include "ai_service_common/server_registry/server_type.h"
#include "ai_service_common/utils/file_utils.h"

namespace ai_service::tasks::image {
namespace {

using ai_service_common::models::ImageInfoSet;
using models::GeneratorType;

void append_described(const ImageInfoSet& infos, GeneratorType generator_type, models::IndexContents& contents) {
  for (const auto& info : infos) {
    if (info.text.empty()) continue;
    models::IndexContent& content = contents.contents.emplace_back();
    content.content = info.text;
    content.generator_type = generator_type;
    content.highlight_info = info.ratio_bounding_box && !info.ratio_bounding_box->empty()
                                 ? models::HighlightInfo::get_ratio_bounding_box_info(*info.ratio_bounding_box)
                                 : models::HighlightInfo::get_unknown_info();
  }
}

}  // namespace

models::IndexContents ImageCaptionTaskClass::get_index_contents(const managers::FileTaskWrapper& file) const {
  const auto infos = ai_service_common::utils::FileUtils::load_record_object<ai_service_common::models::BaseImageInfos>(
      ImageCaptionTask::task_class().get_result_path(file));
  models::IndexContents contents;
  append_described(infos.captions, GeneratorType::IMAGE_CAPTION, contents);
  append_described(infos.object_infos, GeneratorType::IMAGE_OBJECT_DETECTION, contents);
  append_described(infos.region_infos, GeneratorType::IMAGE_REGION_INFO, contents);
  return contents;
}

const tasks::TaskClass& ImageCaptionTask::task_class() {
  static const tasks::TaskClassOf<ImageCaptionTask, ImageCaptionTaskClass> cls(
      class_name, models::TaskType::IMAGE_CAPTION_TASK,
      ai_service_common::server_registry::ServerType::IMAGE_CAPTION_SERVER);
  return cls;
}

ImageCaptionTask::ImageCaptionTask(models::TaskInfo& task_info, const tasks::TaskClass& cls)
    : tasks::ServerTaskABC(task_info, cls) {}

models::TaskResult ImageCaptionTask::_run() { tasks::raise_task_not_implemented(class_name); }

std::vector<models::TaskInfo> ImageCaptionTask::get_new_subtasks() { return {}; }

}  // namespace ai_service::tasks::image
