/*
 * Checks the ordered set, the enum-keyed map and the timestamp both as plain values and through
 * their JSON forms. Small local types isolate one property at a time: equality on part of an
 * element, hashes that all collide, and an enumeration whose names differ from its JSON values.
 * JSON cases go through from_json, which gathers failures and throws them as one ValidationError.
 * One test changes the process-wide time zone and puts it back before it asserts.
 */
#include "ai_service_common/record/enum_key_map.h"
#include "ai_service_common/record/ordered_set.h"
#include "ai_service_common/record/timestamp.h"

#include <gtest/gtest.h>

namespace ai_service_common::record {
namespace {

enum class Kind { ALPHA, BETA, GAMMA };

}  // namespace

// A specialisation must sit in a namespace that encloses the primary template, so the unnamed
// namespace is closed before this and reopened after it.
template <>
struct EnumTraits<Kind> {
  static constexpr std::string_view type_name = "Kind";
  static constexpr std::array entries{EnumEntry<Kind>{Kind::ALPHA, "ALPHA", "alpha"},
                                      EnumEntry<Kind>{Kind::BETA, "BETA", "beta"},
                                      EnumEntry<Kind>{Kind::GAMMA, "GAMMA", "gamma"}};
};

namespace {

// Elements that are "the same" by their key only, as file tasks are.
struct Keyed {
  std::string key;
  int payload = 0;
  // Must agree with KeyedHash: both look at the key alone, so equal elements share a hash and a
  // lookup may carry any payload.
  bool operator==(const Keyed& o) const { return key == o.key; }
};
struct KeyedHash {
  std::size_t operator()(const Keyed& k) const { return std::hash<std::string>{}(k.key); }
};
// A hash that sends everything to one bucket, so that membership rests on Eq alone.
struct CollidingHash {
  std::size_t operator()(const std::string&) const { return 7; }
};

TEST(OrderedSetTest, KeepsInsertionOrderAndTheFirstOfEqualElements) {
  OrderedSet<Keyed, KeyedHash> set;
  EXPECT_TRUE(set.insert({"b", 1}));
  EXPECT_TRUE(set.insert({"a", 2}));
  EXPECT_FALSE(set.insert({"b", 3}));
  EXPECT_TRUE(set.insert({"c", 4}));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.items()[0].key, "b");
  EXPECT_EQ(set.items()[0].payload, 1) << "an equal element does not replace the held one";
  EXPECT_EQ(set.items()[2].key, "c");

  // Erasing "a" moves "c" from position 2 to 1. The set rebuilds its hash-to-position index for
  // this; a stale entry would point past the two remaining elements.
  EXPECT_TRUE(set.erase({"a", 0}));
  EXPECT_FALSE(set.erase({"a", 0}));
  EXPECT_EQ(set.items()[1].key, "c");
  EXPECT_TRUE(set.contains({"c", 99})) << "the index follows the erase";
  EXPECT_EQ(set.find({"c", 0})->payload, 4);
  EXPECT_EQ(set.find({"a", 0}), nullptr);
}

TEST(OrderedSetTest, CollidingHashesAndOrderFreeEquality) {
  OrderedSet<std::string, CollidingHash> set{"x", "y", "x", "z"};
  EXPECT_EQ(set.items(), (std::vector<std::string>{"x", "y", "z"}));
  // All three entries share hash 7, so only Eq picks out "y", and "z" must still be found at its
  // new position.
  EXPECT_TRUE(set.erase("y"));
  EXPECT_TRUE(set.contains("z"));
  EXPECT_EQ((OrderedSet<std::string>{"a", "b"}), (OrderedSet<std::string>{"b", "a"}));
  EXPECT_NE((OrderedSet<std::string>{"a", "b"}), (OrderedSet<std::string>{"a"}));
  // "a" is held already and the second "c" repeats the first, so only "c" and "d" count.
  EXPECT_EQ((OrderedSet<std::string>{"a"}).insert_all(std::vector<std::string>{"a", "c", "d", "c"}), 2u);
}

TEST(OrderedSetTest, JsonFormCollapsesRepeatsInFirstOrder) {
  const auto set = from_json<OrderedSet<std::string>>(Json::parse(R"(["q", "p", "q"])"));
  EXPECT_EQ(to_json(set).dump(), R"(["q","p"])");
  EXPECT_THROW(from_json<OrderedSet<std::string>>(Json::parse(R"(["q", 1])")), ValidationError);
}

TEST(EnumKeyMapTest, KeepsDocumentOrderAndRefusesNamesAndUnknownKeys) {
  using Map = EnumKeyMap<Kind, std::int64_t>;
  const auto map = from_json<Map>(Json::parse(R"({"gamma": 1, "alpha": 2})"));
  EXPECT_EQ(to_json(map).dump(), R"({"gamma":1,"alpha":2})");

  try {
    // Both members fail, for different reasons: "BETA" is a name where the value "beta" is
    // expected, and "x" is not an integer. The "[key]" step in the first location marks the key,
    // not its value, as refused.
    from_json<Map>(Json::parse(R"({"BETA": 1, "alpha": "x"})"));
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 2u);
    EXPECT_EQ(e.errors()[0].loc.dump(), R"(["BETA","[key]"])");
    EXPECT_EQ(e.errors()[0].msg, "Input should be 'alpha', 'beta' or 'gamma'");
    EXPECT_EQ(e.errors()[1].loc.dump(), R"(["alpha"])");
  }
}

TEST(TimestampTest, WritesSixFractionDigitsAndReadsTheAcceptedForms) {
  // A leap day, with a fraction that is padded on the right: .5 is 500000 microseconds, not 5.
  const auto t = Timestamp::parse("2024-02-29T23:59:58.5");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->to_string(), "2024-02-29T23:59:58.500000");
  EXPECT_EQ(Timestamp::parse("2024-02-29 23:59:58")->to_string(), "2024-02-29T23:59:58.000000");
  EXPECT_EQ(Timestamp::parse("0999-01-02T03:04:05.000007")->to_string(), "0999-01-02T03:04:05.000007");
  EXPECT_LT(*Timestamp::parse("2024-01-01T00:00:00"), *Timestamp::parse("2024-01-01T00:00:00.000001"));

  for (const char* bad : {"", "2024-02-30T00:00:00", "2023-02-29T00:00:00", "2024-13-01T00:00:00",
                          "2024-01-01T24:00:00", "2024-01-01T00:60:00", "2024-01-01", "2024-01-01T00:00",
                          "2024-01-01T00:00:00.", "2024-01-01T00:00:00.1234567", "2024-01-01T00:00:00Z",
                          "2024-01-01T00:00:00+01:00", "2024-01-01x00:00:00", " 2024-01-01T00:00:00",
                          "0000-01-01T00:00:00", "2024-1-01T00:00:00"}) {
    EXPECT_FALSE(Timestamp::parse(bad)) << bad;
  }
}

TEST(TimestampTest, NowIsTheLocalWallClock) {
  // A POSIX zone nine hours east of UTC, needing no zone database.
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // POSIX offsets count westward, so minus nine means nine hours ahead of UTC.
  setenv("TZ", "XYZ-9", 1);
  tzset();
  const std::time_t before = std::time(nullptr);
  const auto local = Timestamp::now();
  const std::time_t after = std::time(nullptr);
  // An unset TZ and an empty one can mean different zones, so each case is restored as it was.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  using namespace std::chrono;
  const auto as_local = [](std::time_t t) {
    return Timestamp(Timestamp::TimePoint(duration_cast<microseconds>(seconds(t) + hours(9))));
  };
  EXPECT_LE(as_local(before), local);
  // std::time drops the fraction: if after is 100, the clock may have read 100.7, so the bound is
  // the next whole second.
  EXPECT_LT(local, as_local(after + 1));
}

TEST(TimestampTest, CodecRefusesNonTextAndBadText) {
  EXPECT_EQ(to_json(*Timestamp::parse("2024-05-06 07:08:09")), "2024-05-06T07:08:09.000000");
  EXPECT_THROW(from_json<Timestamp>(Json(1715000000)), ValidationError);
  EXPECT_THROW(from_json<Timestamp>(Json("yesterday")), ValidationError);
  EXPECT_THROW(from_json<Timestamp>(Json(nullptr)), ValidationError);
}

}  // namespace
}  // namespace ai_service_common::record
