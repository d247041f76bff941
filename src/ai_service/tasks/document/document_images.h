// The image blocks of a parsed document as the conversion handles them: pointing their paths at
// the folder the document was moved to, and keeping the largest images up to a limit.
//
//   rebase_image_paths(document, "/client/out", "<cache>/f_x/document");
//   select_images_by_area(document, 100, log);
//
// Paths are compared as paths, never as text: after both sides are made absolute and
// normalised (".", ".." and repeated separators gone, no trailing separator), a path is moved
// only when it is the old folder itself or lies below it ("/x/out2/a.png" is not below
// "/x/out").
//
// Image sizes come from the image's header (stbi_info): a file that cannot be opened, or whose
// format the reader does not know, counts as unreadable (area 0) with one warning.
//
// Thread safety: pure functions over the values given; the size reader keeps no state of its
// own but the image library's failure text is process-wide, so call from one thread at a time
// (the scheduler's).
#pragma once

#include "ai_service_common/models/index_content_info.h"
#include "ai_service_common/utils/logger.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ai_service::tasks::document {

// `path` made absolute against the working folder, normalised lexically, with no trailing
// separator (the root stays "/").
std::filesystem::path absolute_normalised(const std::filesystem::path& path);

// `image_path` normalised as above; when it is `source_dir` or lies below it (both normalised
// too), the `source_dir` part is replaced by `target_dir`.
std::string rebase_path(const std::string& image_path, const std::filesystem::path& source_dir,
                        const std::filesystem::path& target_dir);

// rebase_path on the image_path of every image block; other blocks are not touched.
void rebase_image_paths(ai_service_common::models::IndexContentInfo& document, const std::filesystem::path& source_dir,
                        const std::filesystem::path& target_dir);

// The width and height of the image at `path`, read from its header. Throws
// std::runtime_error with the reason when the file cannot be opened or its format is not
// one the reader knows.
std::pair<std::int64_t, std::int64_t> read_image_size(const std::filesystem::path& path);

// The rank of an image block: absent when the image is too small to keep (is_image_too_small),
// else its area in pixels, or 0 when its size cannot be read (then logs the warning
// "Failed to get image size for <path>. <reason>." with the error's trace).
std::optional<std::int64_t> image_rank(const std::string& image_path, ai_service_common::utils::Logger& log);

// Keeps every non-image block and the image blocks whose path is among the paths of the `n`
// best-ranked blocks (largest area first, ties in document order, too-small images never);
// the kept blocks keep their order. Blocks naming one path stay or leave together. `n` of 0
// or less keeps no image block. No file is touched.
void select_images_by_area(ai_service_common::models::IndexContentInfo& document, std::int64_t n,
                           ai_service_common::utils::Logger& log);

}  // namespace ai_service::tasks::document
