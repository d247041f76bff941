/*
 * Rewrites image paths after a document has moved and trims a document to its largest images.
 * Rebasing normalises the path and both folders first, then swaps the folder prefix. Selection
 * ranks each image block by the area in its file's header, picks the paths of the best ones, and
 * rebuilds the block list in its old order. Both change the document in place, and selection opens
 * the files by their current paths, so the paths must be valid by then.
 */
#include "ai_service/tasks/document/document_images.h"

#include "ai_service_common/utils/exception_trace.h"
#include "ai_service_common/utils/image_utils.h"

#include <stb_image.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace ai_service::tasks::document {

namespace fs = std::filesystem;
using ai_service_common::models::BlockInfo;
using ai_service_common::models::ImageBlock;
using ai_service_common::models::IndexContentInfo;

fs::path absolute_normalised(const fs::path& path) {
  // Purely lexical after the working folder is applied: symbolic links are not resolved, so two
  // routes to one folder count as different. Normalising keeps a trailing separator, hence the
  // loop below.
  std::string text = fs::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

std::string rebase_path(const std::string& image_path, const fs::path& source_dir, const fs::path& target_dir) {
  const std::string path = absolute_normalised(image_path).string();
  const std::string src = absolute_normalised(source_dir).string();
  if (path == src) return absolute_normalised(target_dir).string();
  // The separator at the end stops a match on half a folder name. The root already ends in one;
  // adding another would give "//", which no normalised path starts with.
  const std::string prefix = src == "/" ? src : src + "/";
  if (!path.starts_with(prefix)) return path;
  // The cut includes the separator, so the rest is relative; an absolute right side would make the
  // / operator discard the target. With source /x/out and target /c/doc, /x/out/img/a.png becomes
  // /c/doc/img/a.png.
  return (absolute_normalised(target_dir) / path.substr(prefix.size())).string();
}

void rebase_image_paths(IndexContentInfo& document, const fs::path& source_dir, const fs::path& target_dir) {
  for (BlockInfo& block : document.blocks) {
    if (auto* image = std::get_if<ImageBlock>(&block)) {
      image->image_path = rebase_path(image->image_path, source_dir, target_dir);
    }
  }
}

std::pair<std::int64_t, std::int64_t> read_image_size(const fs::path& path) {
  // The file is closed on every way out, the throw below included; the deleter is not called for a
  // null pointer.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error(std::strerror(errno));
  int width = 0;
  int height = 0;
  int components = 0;
  if (stbi_info_from_file(file.get(), &width, &height, &components) == 0) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error(std::string("cannot read the image size: ") + (reason ? reason : "unknown format"));
  }
  return {width, height};
}

std::optional<std::int64_t> image_rank(const std::string& image_path, ai_service_common::utils::Logger& log) {
  try {
    const auto [width, height] = read_image_size(image_path);
    if (ai_service_common::utils::is_image_too_small(width, height)) return std::nullopt;
    // Both sides are 64-bit here, so a 60000 by 60000 image gives 3600000000, which a 32-bit int
    // could not hold.
    return width * height;
  } catch (const std::exception& error) {
    // One line: the message, then the trace after ". ".
    log.warning("Failed to get image size for {}. {}. {}.", image_path, error.what(),
                ai_service_common::utils::current_exception_trace());
    // Zero differs from the absent value above: an unreadable image ranks last but is still kept
    // while places remain, whereas a too-small one is out.
    return 0;
  }
}

void select_images_by_area(IndexContentInfo& document, std::int64_t n, ai_service_common::utils::Logger& log) {
  struct Ranked {
    const ImageBlock* block;
    std::int64_t area;
  };
  std::vector<Ranked> ranked;
  for (const BlockInfo& block : document.blocks) {
    if (const auto* image = std::get_if<ImageBlock>(&block)) {
      if (const auto area = image_rank(image->image_path, log)) ranked.push_back({image, *area});
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.area > b.area; });

  // Holds copies of the paths, because the `ranked` pointers lead into blocks that the loop below
  // moves from.
  std::set<std::string> selected_paths;
  // Negative limits become 0 first; cast directly, -1 would turn into a huge count and keep
  // everything ranked. The limit counts blocks, not paths: with n = 2 and areas a 900, a 900, b
  // 400, both places go to a and b is dropped.
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  for (std::size_t i = 0; i < ranked.size() && i < keep; ++i) selected_paths.insert(ranked[i].block->image_path);

  std::vector<BlockInfo> kept;
  kept.reserve(document.blocks.size());
  for (BlockInfo& block : document.blocks) {
    const auto* image = std::get_if<ImageBlock>(&block);
    // The path is looked up before the block is moved, and blocks without an image skip the
    // lookup.
    if (!image || selected_paths.contains(image->image_path)) kept.push_back(std::move(block));
  }
  document.blocks = std::move(kept);
}

}  // namespace ai_service::tasks::document
