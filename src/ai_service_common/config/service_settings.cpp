/*
 * Checks and completes the service settings once they are loaded, renders them as text and gives
 * access to the one shared record. Loading fills the fields from the sources, then after_validate
 * refuses empty names and settles the chunk bound. The text form is built by passing a visitor
 * through the record's field list, and it also supplies the error message for empty names.
 */
#include "ai_service_common/config/service_settings.h"

#include "ai_service_common/config/settings_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ai_service_common::config {
namespace {

// Visitor for ServiceSettings::fields; the render overload is picked by the field's type, so a
// field of a new type needs an overload of its own.
class TextFormWriter {
 public:
  template <class T, class... Options>
  void operator()(std::string_view name, const T& member, const Options&...) {
    if (!text_.empty()) text_ += ' ';
    text_ += fmt::format("{}={}", name, render(member));
  }
  // Moves the text out, so call it once, after the visit.
  std::string take() { return std::move(text_); }

 private:
  static std::string render(const std::string& value) { return fmt::format("'{}'", value); }
  static std::string render(std::int64_t value) { return std::to_string(value); }
  static std::string render(ServiceFrontend value) { return record::qualified_name(value); }
  static std::string render(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("None");
  }

  std::string text_;
};

}  // namespace

std::string ServiceSettings::group_unique() const {
  // Characters, not bytes: a multi-byte UTF-8 character is never cut.
  std::size_t end = 0;
  for (int count = 0; end < group_id.size() && count < 13; ++count) {
    // Takes the lead byte, then the loop below takes the continuation bytes (binary 10xxxxxx), so
    // "é" counts once but advances two bytes.
    ++end;
    while (end < group_id.size() && (static_cast<unsigned char>(group_id[end]) & 0xC0) == 0x80) ++end;
  }
  return group_id.substr(0, end);
}

std::string ServiceSettings::text_form() const {
  TextFormWriter writer;
  fields(*this, writer);
  return writer.take();
}

void ServiceSettings::after_validate() {
  // Runs before the bound is derived, so an unset bound appears as None in this message.
  for (const std::string* value : {&service_root_dir, &service_system_dir, &service_volume_dir, &group_id,
                                   &file_cache_dir, &runtime_dir, &config_dir, &log_dir}) {
    if (value->empty()) throw record::FieldError("Invalid service settings: " + text_form());
  }
  if (!max_allowed_chunk_embedding_size) {
    // chunk_size x 1.5 with the fraction dropped (towards zero), as c + c/2 so that no
    // chunk size overflows.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    if (chunk_size >= MAX_ALLOWED_CHUNK_EMBEDDING_SIZE) {
      max_allowed_chunk_embedding_size = MAX_ALLOWED_CHUNK_EMBEDDING_SIZE;
    } else if (chunk_size < kLowest / 3 * 2) {
      max_allowed_chunk_embedding_size = kLowest;
    } else {
      // 5 gives 5 + 2 = 7, -5 gives -5 - 2 = -7, and 700 gives 1050, cut to 1024.
      max_allowed_chunk_embedding_size = std::min(chunk_size + chunk_size / 2, MAX_ALLOWED_CHUNK_EMBEDDING_SIZE);
    }
  }
  // The bound has a value by now. A derived one is at most 1024, so only a configured one can fail
  // here.
  if (*max_allowed_chunk_embedding_size > MAX_ALLOWED_CHUNK_EMBEDDING_SIZE) {
    throw record::FieldError(fmt::format("Invalid max_allowed_chunk_embedding_size: {} > {}",
                                         *max_allowed_chunk_embedding_size, MAX_ALLOWED_CHUNK_EMBEDDING_SIZE));
  }
}

void ServiceSettingsSingleton::initialize() { settings_ = load_settings<ServiceSettings>(); }

const ServiceSettings& get_service_settings() { return ServiceSettingsSingleton::construct().settings(); }

}  // namespace ai_service_common::config
