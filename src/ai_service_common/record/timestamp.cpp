/*
 * Converts between the system clock, a fixed text form and a count of microseconds without a zone.
 * parse() moves one position through the text with two small helpers, gives up at the first
 * mismatch and builds a value only after the calendar check. to_string() splits the stored count
 * into its parts again.
 */
#include "ai_service_common/record/timestamp.h"

#include <fmt/format.h>

#include <ctime>

namespace ai_service_common::record {
namespace {

// Reads exactly `width` decimal digits at `pos`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
  // On failure pos stays where it was; it moves only once all digits are read.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Timestamp Timestamp::now() {
  using namespace std::chrono;
  const auto system_now = time_point_cast<microseconds>(system_clock::now());
  const std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(system_now));
  std::tm local{};
  // Fills a caller-owned struct, unlike localtime(), whose shared buffer would make concurrent
  // calls to now() unsafe.
  localtime_r(&seconds, &local);
  // std::tm stops at whole seconds, so the fraction is taken from the clock value and added back
  // below.
  const auto micros = system_now.time_since_epoch() - duration_cast<microseconds>(std::chrono::seconds(seconds));
  // tm_year counts from 1900 and tm_mon from 0.
  const local_days day{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                       static_cast<unsigned>(local.tm_mday)};
  return Timestamp(day + hours{local.tm_hour} + minutes{local.tm_min} + std::chrono::seconds{local.tm_sec} + micros);
}

std::optional<Timestamp> Timestamp::parse(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto y = read_digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = read_digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = read_digits(text, pos, 2);
  if (!d || pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  const auto h = read_digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = read_digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = read_digits(text, pos, 2);
  if (!s) return std::nullopt;
  int micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    // Stops after six digits; a seventh stays unread and fails the end-of-text check below.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 6) {
      micros = micros * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to microseconds: ".5" gives 5, then five more rounds make it 500000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  // Refuses whatever is left over, such as a "Z" or "+01:00" suffix.
  if (pos != text.size()) return std::nullopt;

  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // ok() knows month lengths and leap years, so 2023-02-29 fails here, before local_days would
  // turn it into some other day. Year 0000 and second 60 are refused too.
  if (*y < 1 || !ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return Timestamp(local_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} + microseconds{micros});
}

std::string Timestamp::to_string() const {
  using namespace std::chrono;
  // Floor, not truncation, keeps the time of day non-negative before 1970: one microsecond before
  // the epoch is 23:59:59.999999 on 1969-12-31.
  const auto day = floor<days>(time_);
  const year_month_day ymd{day};
  const hh_mm_ss<Duration> hms{time_ - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

}  // namespace ai_service_common::record
