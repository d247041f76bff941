// Writes a value's JSON file form - the bytes of dump_file_form(to_json(value)) - in pieces,
// so that a large record is never held again as a JSON tree and again as one text. Records
// (those written by the generic record codec) and vectors of records or vectors are walked
// member by member and element by element; every other member (a vector of numbers or
// strings included) becomes a JSON value of its own, dumped and passed on before the next is
// made.
//
//   write_file_form(record, [&](std::string_view piece) { out.append(piece); });
//
// Throws what dumping throws (nlohmann::json::type_error for a string that is not valid
// UTF-8); the pieces passed on before the throw are then part of an unfinished text.
//
// Thread safety: stateless.
#pragma once

#include "ai_service_common/record/json.h"
#include "ai_service_common/record/record.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ai_service_common::record {

namespace file_form_detail {

// The indent of one nesting level in the file form.
constexpr std::size_t kIndent = 4;

template <class T>
concept WalkedRecord = Record<T> && requires { typename Codec<T>::writes_members_in_order; };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// A vector walked element by element: one of records or of vectors.
template <class T>
struct IsWalkedVector : std::false_type {};
template <class T, class A>
struct IsWalkedVector<std::vector<T, A>> : std::bool_constant<WalkedRecord<T> || IsVector<T>::value> {};

// Passes on `text`, a value dumped at nesting level 0, as it stands at level `depth`: every
// line after the first gets the deeper indent. A dumped string holds no raw line break, so
// every line break in `text` is the layout's own.
template <class Sink>
void put_at_depth(Sink& sink, std::string_view text, std::size_t depth) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    sink(text);
    return;
  }
  const std::string indent(depth * kIndent, ' ');
  std::size_t start = 0;
  for (; end != std::string_view::npos; start = end + 1, end = text.find('\n', start)) {
    sink(text.substr(start, end + 1 - start));
    sink(std::string_view(indent));
  }
  sink(text.substr(start));
}

template <class T, class Sink>
void write_at_depth(const T& value, Sink& sink, std::size_t depth);

// Opens a container on its first item and closes it after the last, as the dump lays them
// out: "{" or "[", each item on a line of its own one level deeper, the closing bracket at
// the container's level; "{}" or "[]" when there are no items.
template <class Sink>
class ContainerLayout {
 public:
  ContainerLayout(Sink& sink, std::size_t depth, char open, char close)
      : sink_(sink), depth_(depth), open_(open), close_(close) {}

  // Starts the next item's line.
  void next_item() {
    if (items_ == 0) {
      const char opening[] = {open_, '\n'};
      sink_(std::string_view(opening, 2));
    } else {
      sink_(std::string_view(",\n"));
    }
    ++items_;
    sink_(std::string_view(std::string((depth_ + 1) * kIndent, ' ')));
  }

  void close() {
    if (items_ == 0) {
      const char empty[] = {open_, close_};
      sink_(std::string_view(empty, 2));
      return;
    }
    sink_(std::string_view("\n"));
    sink_(std::string_view(std::string(depth_ * kIndent, ' ')));
    sink_(std::string_view(&close_, 1));
  }

  Sink& sink() { return sink_; }
  std::size_t depth() const { return depth_; }

 private:
  Sink& sink_;
  std::size_t depth_;
  char open_;
  char close_;
  std::size_t items_ = 0;
};

template <class Sink>
class MemberWriter {
 public:
  explicit MemberWriter(ContainerLayout<Sink>& layout) : layout_(layout) {}

  template <class T, class... Options>
  void operator()(std::string_view name, const T& member, const Options&...) {
    layout_.next_item();
    layout_.sink()(std::string_view(Json(std::string(name)).dump()));
    layout_.sink()(std::string_view(": "));
    write_at_depth(member, layout_.sink(), layout_.depth() + 1);
  }

 private:
  ContainerLayout<Sink>& layout_;
};

template <class T, class Sink>
void write_at_depth(const T& value, Sink& sink, std::size_t depth) {
  if constexpr (WalkedRecord<T>) {
    ContainerLayout<Sink> layout(sink, depth, '{', '}');
    MemberWriter<Sink> writer(layout);
    T::fields(value, writer);
    layout.close();
  } else if constexpr (IsWalkedVector<T>::value) {
    ContainerLayout<Sink> layout(sink, depth, '[', ']');
    for (const auto& item : value) {
      layout.next_item();
      write_at_depth(item, sink, depth + 1);
    }
    layout.close();
  } else {
    put_at_depth(sink, dump_file_form(Codec<T>::write(value)), depth);
  }
}

}  // namespace file_form_detail

// Passes the file form of `value` to `sink` (callable with a std::string_view) in pieces.
template <class T, class Sink>
void write_file_form(const T& value, Sink&& sink) {
  file_form_detail::write_at_depth(value, sink, 0);
}

}  // namespace ai_service_common::record
