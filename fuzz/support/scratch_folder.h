// A temporary folder that a fuzz target works in: made once per process, the working folder
// from then on, with the service's three top folders inside it (set through the environment),
// so that logs and any file a reader writes stay out of the caller's tree. Removed when the
// process ends normally; a run that fails leaves it for inspection.
//
// Thread safety: call scratch_folder() from the fuzzing thread before starting any other.
#pragma once

#include <filesystem>

namespace ai_service::fuzz {

// The folder (made and entered at the first call).
const std::filesystem::path& scratch_folder();

}  // namespace ai_service::fuzz
