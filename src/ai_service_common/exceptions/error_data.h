// A shared, read-only handle to the record an error hands back to its client (the data of a
// DataInfoServiceError). The record is kept as given, in its own type, neither validated nor
// copied; it is written in the JSON form of that type, so a record of a derived record type
// keeps every field of its own.
//
// Thread safety: the handle and the record it points to are immutable; copies share the record.
#pragma once

#include "ai_service_common/record/record.h"

#include <memory>
#include <typeinfo>
#include <utility>

namespace ai_service_common::exceptions {

class ErrorData {
 public:
  // Takes over `value`, any type that has a JSON form (records, containers, JSON values).
  template <class T>
  static ErrorData of(T value) {
    return ErrorData(std::make_shared<const T>(std::move(value)));
  }

  // Shares a record that the caller already holds.
  template <class T>
  explicit ErrorData(std::shared_ptr<const T> value)
      : value_(std::move(value)), type_(&typeid(T)), write_([](const void* p) {
          return record::to_json(*static_cast<const T*>(p));
        }) {}

  record::Json to_json() const { return write_(value_.get()); }

  // The record when it is of type T exactly, else null. Lives as long as any handle to it.
  template <class T>
  const T* get() const {
    return *type_ == typeid(T) ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  std::shared_ptr<const void> value_;
  const std::type_info* type_;
  record::Json (*write_)(const void*);
};

}  // namespace ai_service_common::exceptions
