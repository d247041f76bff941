// A parsed document ("info.json", "final_content.json") as the document stages read it:
// the first byte chooses the syntax (the desktop client's plain-text conversion may hold raw
// control characters in strings), the rest is the file. Refusals are MalformedJsonError and
// ValidationError; a document that is read must write out and read back the same.
#include "ai_service_common/models/index_content_info.h"
#include "fuzz/fuzz_target.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ai_service_common;
  if (size == 0) return 0;
  const auto syntax =
      data[0] % 2 == 0 ? models::DocumentSyntax::kStrict : models::DocumentSyntax::kAllowControlCharacters;
  models::IndexContentInfo document;
  try {
    document = models::parse_index_content_info(ai_service::fuzz::as_text(data + 1, size - 1), syntax);
  } catch (const record::MalformedJsonError&) {
    return 0;
  } catch (const record::ValidationError&) {
    return 0;
  }
  const auto again = models::parse_index_content_info(record::dump_file_form(record::to_json(document)));
  if (!(again == document)) std::abort();
  return 0;
}
