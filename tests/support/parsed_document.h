// A parsed document as the desktop client leaves it for the service to take: a folder of the
// client's own storage holding "final_content.json" and the image that its image block names
// by absolute path.
//
// Thread safety: writes only below the folder it is given.
#pragma once

#include "tests/support/file_text.h"
#include "tests/support/png_image.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace ai_service::testing {

// Writes into `folder` (created when missing) a short report: the title "Quarterly report"
// and the text "Sales went up." on page 1, then on page 2 an image block naming
// `folder`/figure.png, a 120 x 80 PNG (large enough to be kept).
inline void write_parsed_report(const std::filesystem::path& folder) {
  using Json = nlohmann::ordered_json;
  std::filesystem::create_directories(folder);
  write_png(folder / "figure.png", 120, 80);
  const Json blocks = Json::array(
      {{{"highlight", {{"page", 1}}}, {"metadata", nullptr}, {"block_type", "title"}, {"text", "Quarterly report"}},
       {{"highlight", {{"page", 1}}}, {"metadata", nullptr}, {"block_type", "text"}, {"text", "Sales went up."}},
       {{"highlight", {{"page", 2}}},
        {"metadata", nullptr},
        {"block_type", "image"},
        {"image_path", (folder / "figure.png").string()}}});
  write_file(folder / "final_content.json", Json{{"index_content_type", "document"}, {"blocks", blocks}}.dump());
}

}  // namespace ai_service::testing
