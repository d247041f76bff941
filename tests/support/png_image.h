// Small real PNG files for tests that read image sizes.
//
// Thread safety: writes only the file it is given.
#pragma once

#include <stb_image_write.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace ai_service::testing {

// Writes a grey PNG of `width` x `height` pixels at `path` (its folder must exist).
inline void write_png(const std::filesystem::path& path, int width, int height) {
  const std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 128);
  if (stbi_write_png(path.c_str(), width, height, 1, pixels.data(), width) == 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace ai_service::testing
