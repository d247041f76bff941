// Image size test of the document conversion.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>

namespace ai_service_common::utils {

// True when either side is under 10 pixels, or both sides are under 64 pixels: such an
// image is too small for the inference models.
constexpr bool is_image_too_small(std::int64_t width, std::int64_t height) {
  return width < 10 || height < 10 || (width < 64 && height < 64);
}

}  // namespace ai_service_common::utils
