// A local date and time without a zone, to the microsecond: the timestamp of every stored
// record (task records, progress entries, pipeline rows).
//
// Text form: "YYYY-MM-DDTHH:MM:SS.ffffff", always six fraction digits. Reading accepts a "T"
// or a blank between date and time (the pipeline database writes "YYYY-MM-DD HH:MM:SS") and
// a fraction of one to six digits or none; a zone suffix, a date alone, or an impossible
// date or time is refused.
//
// Thread safety: an immutable value type; now() may be called from any thread.
#pragma once

#include "ai_service_common/record/record.h"

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace ai_service_common::record {

class Timestamp {
 public:
  using Duration = std::chrono::microseconds;
  using TimePoint = std::chrono::local_time<Duration>;

  // The Unix epoch as a local time (1970-01-01T00:00:00.000000).
  constexpr Timestamp() = default;
  constexpr explicit Timestamp(TimePoint time) : time_(time) {}

  // The machine's current local wall-clock time, to the microsecond.
  static Timestamp now();

  // The text forms described above; nullopt for anything else.
  static std::optional<Timestamp> parse(std::string_view text);

  // "YYYY-MM-DDTHH:MM:SS.ffffff".
  std::string to_string() const;

  constexpr TimePoint time_point() const { return time_; }

  friend constexpr bool operator==(Timestamp, Timestamp) = default;
  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;

 private:
  TimePoint time_{};
};

template <>
struct Codec<Timestamp> {
  static Json write(const Timestamp& v) { return v.to_string(); }
  static bool read(const Json& j, Timestamp& out, ReadContext& ctx) {
    if (!j.is_string()) {
      ctx.fail("Input should be a valid datetime", "datetime_type");
      return false;
    }
    auto parsed = Timestamp::parse(j.get_ref<const std::string&>());
    if (!parsed) {
      ctx.fail("Input should be a valid datetime, invalid datetime format", "datetime_parsing");
      return false;
    }
    out = *parsed;
    return true;
  }
};

}  // namespace ai_service_common::record
