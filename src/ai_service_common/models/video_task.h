// Scene detection by the video server: the request naming each video and the folder for its
// scene images, and the scenes found per video. A VideoInfo is also stored on its own as the
// result file of its video and read back from there.
//
// Thread safety: plain value types.
#pragma once

#include "ai_service_common/models/response/app_response.h"
#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace ai_service_common::models {

struct VideoTaskParam {
  static constexpr std::string_view record_name = "VideoTaskParam";
  std::string input_video_path;
  std::string output_scene_dir;  // where the server writes this video's scene images

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("input_video_path", self.input_video_path, record::Required{});
    v("output_scene_dir", self.output_scene_dir, record::Required{});
  }
  bool operator==(const VideoTaskParam&) const = default;
};

// The body of the video server's POST "/task".
struct VideoTaskParams {
  static constexpr std::string_view record_name = "VideoTaskParams";
  std::vector<VideoTaskParam> params;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("params", self.params, record::Required{});
  }
  bool operator==(const VideoTaskParams&) const = default;
};

// One scene: its span in the server's time unit and its key-frame image.
struct SceneInfo {
  static constexpr std::string_view record_name = "SceneInfo";
  double start = 0.0;
  double end = 0.0;
  std::string scene_image_path;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("start", self.start, record::Required{});
    v("end", self.end, record::Required{});
    v("scene_image_path", self.scene_image_path, record::Required{});
  }
  bool operator==(const SceneInfo&) const = default;
};

// The scenes of one video; `file_path` is the request's input_video_path as sent.
struct VideoInfo {
  static constexpr std::string_view record_name = "VideoInfo";
  std::string file_path;
  std::vector<SceneInfo> scene_infos;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("file_path", self.file_path, record::Required{});
    v("scene_infos", self.scene_infos, record::Required{});
  }
  bool operator==(const VideoInfo&) const = default;
};

// The video server's reply. `failed_file_paths` holds the input_video_path of each video
// that failed, repeats collapsed, in the order first listed.
struct VideoTaskResponse : response::AppResponse {
  static constexpr std::string_view record_name = "VideoTaskResponse";
  std::vector<VideoInfo> video_infos;
  record::OrderedSet<std::string> failed_file_paths;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    AppResponse::fields(self, v);
    v("video_infos", self.video_infos, record::Required{});
    v("failed_file_paths", self.failed_file_paths, record::Required{});
  }
};

}  // namespace ai_service_common::models
