// Scene detection by the video server: the request naming each video and the folder for its
// scene images, and the scenes found per video. A VideoInfo is also stored on its own as the
// result file of its video and read back from there. The reply envelope is in
// video_task_response.h.
//
// Thread safety: plain value types.
#pragma once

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

}  // namespace ai_service_common::models
