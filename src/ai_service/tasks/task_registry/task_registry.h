// The fixed table of pipeline stages: which stages exist, the order in which they run within
// a scheduler round, the task class that carries out each, and the frontends under which
// each runs. Data, not configuration: built once at first use and only read afterwards.
//
//   for (const TaskRegistryInfo& stage : task_stage_registry(settings.service_frontend)) {
//     ... records of stage.task_type, objects made by stage.class_->create(record) ...
//   }
//
// Thread safety: the table is built under the static-initialisation guard and never changed;
// safe from any thread. Ownership: everything returned lives for the whole process.
#pragma once

#include "ai_service/models/task_info.h"
#include "ai_service/tasks/tasks/task_abc.h"
#include "ai_service_common/config/service_frontend.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ai_service::tasks::task_registry {

using ai_service_common::config::ServiceFrontend;

// One stage: the records of `task_type` are its work, objects of `class_` carry it out.
struct TaskRegistryInfo {
  models::TaskType task_type;
  const tasks::TaskClass* class_;  // never null; descriptors live for the process
  std::set<ServiceFrontend> support_frontend;
};

// A frontend's stages in the order they run.
using StageList = std::vector<TaskRegistryInfo>;

// The 27 stages in round order.
const StageList& full_pipeline_tasks();

// The stages of `frontend`: the stages of full_pipeline_tasks() whose support_frontend holds
// it, in that order (19 for QUORVA, 23 for TESSEL and ROVOZO, 22 for ONDREL).
const StageList& task_stage_registry(ServiceFrontend frontend);

// The whole map, keyed QUORVA, TESSEL, ROVOZO, ONDREL in this order.
const std::vector<std::pair<ServiceFrontend, StageList>>& task_stage_registry();

}  // namespace ai_service::tasks::task_registry
