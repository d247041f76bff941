/*
 * Exercises the record layer from JSON text to struct and back, comparing failures by location and
 * message. Two enums and two structs describe themselves through EnumTraits tables and fields()
 * visitors. Most Sample cases start from minimal(), change a member or two and read the result;
 * failures() turns a thrown ValidationError into pairs that can be compared. The last tests cover
 * the enum lookups and the JSON text functions on their own.
 */
#include "ai_service_common/record/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ai_service_common::record {
namespace {

enum class Color { RED, DARK_BLUE };
enum class Level { LOW = 0, HIGH = 16, MAX = 255 };

}  // namespace

template <>
struct EnumTraits<Color> {
  static constexpr std::string_view type_name = "Color";
  // The third string is the JSON form and the second the member's name, so DARK_BLUE is written as
  // "dark_blue" and the text "DARK_BLUE" is refused on reading.
  static constexpr std::array entries{EnumEntry<Color>{Color::RED, "RED", "red"},
                                      EnumEntry<Color>{Color::DARK_BLUE, "DARK_BLUE", "dark_blue"}};
};

template <>
struct EnumTraits<Level> {
  static constexpr std::string_view type_name = "Level";
  // Without a third string the number itself is the JSON form: HIGH is written as 16. The gaps
  // between the numbers keep position and value apart, as MAX is 255 but sits at index 2.
  static constexpr std::array entries{EnumEntry<Level>{Level::LOW, "LOW"}, EnumEntry<Level>{Level::HIGH, "HIGH"},
                                      EnumEntry<Level>{Level::MAX, "MAX"}};
};

namespace {

struct Point {
  static constexpr std::string_view record_name = "Point";
  double x = 0;
  double y = 0;
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    // The check sees the converted double. It is phrased as a negated >= because every comparison
    // with NaN is false: !(NaN >= 0) refuses NaN, where d < 0 would let it pass.
    v("x", self.x, After{[](double& d) {
        if (!(d >= 0)) throw FieldError("x must not be negative");
      }});
    v("y", self.y);
  }
  // A failure here belongs to the whole record, so it is located at ["points",0] and not at a
  // field. It is expected not to run once a field has failed: {"x": 1, "y": "a"} leaves y at 0,
  // and 1 > 0 would otherwise add a second error.
  void after_validate() const {
    if (x > y) throw FieldError("x must not exceed y");
  }
};

// The initialisers are the values an absent member takes, so changing one changes the expected
// text of the defaults test.
struct Sample {
  static constexpr std::string_view record_name = "Sample";
  std::string name;
  std::int64_t count = 7;
  bool flag = false;
  std::optional<std::string> note = "default note";
  // Nullable and Required together: an explicit null is accepted, a missing key is not.
  std::optional<std::string> must = std::nullopt;
  Color color = Color::RED;
  std::set<Color> colors;
  Level level = Level::LOW;
  std::vector<Point> points;
  OrderedMap<std::variant<std::string, Point>> extra;
  std::string landmark;
  Json opaque;

  // The order of these calls is the order of the written members and of the reported failures; the
  // tests compare both literally.
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("name", self.name, Required{});
    v("count", self.count);
    v("flag", self.flag);
    v("note", self.note);
    v("must", self.must, Required{});
    v("color", self.color);
    v("colors", self.colors);
    v("level", self.level);
    v("points", self.points);
    v("extra", self.extra);
    // The alias matters for reading only: "landmarks" is accepted as input, while output uses
    // "landmark", which reads back as well.
    v("landmark", self.landmark, ReadAlias{"landmarks"});
    // Runs on the raw JSON and returns the value to be read. The is_string() test has to come
    // first, because get<std::string>() throws on any other kind of value.
    v("opaque", self.opaque, Before{[](const Json& raw) {
        if (raw.is_string() && raw.get<std::string>().empty()) throw FieldError("opaque must not be empty");
        return raw;
      }});
  }
};

// Holds just the two Required members, so any failure a test sees comes from what that test added.
Json minimal() { return Json::parse(R"({"name": "n", "must": null})"); }

// Locations are dumped to text so that expectations can be plain literals. A document that reads
// without error gives an empty list, which the size checks of the callers then catch.
std::vector<std::pair<std::string, std::string>> failures(const Json& j) {
  try {
    from_json<Sample>(j);
  } catch (const ValidationError& e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : e.errors()) out.emplace_back(d.loc.dump(), d.msg);
    return out;
  }
  return {};
}

TEST(RecordTest, WritesEveryFieldInDeclarationOrderWithDefaultsAndNulls) {
  const Sample s = from_json<Sample>(minimal());
  EXPECT_EQ(dump_compact(to_json(s)),
            R"({"name":"n","count":7,"flag":false,"note":"default note","must":null,"color":"red","colors":[],)"
            R"("level":0,"points":[],"extra":{},"landmark":"","opaque":null})");
}

TEST(RecordTest, RoundTripKeepsMapOrderAndOpaqueValues) {
  Json in = minimal();
  // "z" stands before "a" so that a map sorting its keys would be noticed. The text takes the
  // string alternative and the object becomes a Point, whose integer 1 is written back as 1.0.
  in["extra"] = Json::parse(R"({"z": "text", "a": {"x": 1, "y": 2.5}})");
  in["opaque"] = Json::parse(R"({"b": [1, {"c": null}], "a": 2})");
  // The set drops the repeated value and orders by enumerator, so red (0) comes out before
  // dark_blue (1).
  in["colors"] = Json::parse(R"(["dark_blue", "red", "dark_blue"])");
  in["level"] = 255;
  in["landmarks"] = "from alias";
  // An undeclared key is no error; it is dropped and does not reappear in the output.
  in["undeclared"] = true;
  const Sample s = from_json<Sample>(in);
  EXPECT_TRUE(std::holds_alternative<Point>(s.extra.at("a")));
  const Json out = to_json(s);
  EXPECT_EQ(out["extra"].dump(), R"({"z":"text","a":{"x":1.0,"y":2.5}})");
  EXPECT_EQ(out["opaque"].dump(), R"({"b":[1,{"c":null}],"a":2})");
  EXPECT_EQ(out["colors"].dump(), R"(["red","dark_blue"])");
  EXPECT_EQ(out["level"], 255);
  EXPECT_EQ(out["landmark"], "from alias");
  EXPECT_FALSE(out.contains("undeclared"));
  // The written form must read back to itself, although it uses "landmark" where the input had the
  // alias.
  EXPECT_EQ(to_json(from_json<Sample>(out)), out);
}

TEST(RecordTest, StrictTypesAbsentAndNull) {
  struct Case {
    const char* member;
    const char* value;
    const char* loc;
    const char* msg;
  };
  // Nothing is converted between kinds: 7.0 and true are no integers, and 1 is no boolean. Each
  // value is JSON text, hence the inner quotes around strings.
  const Case cases[] = {
      {"count", R"("7")", R"(["count"])", "Input should be a valid integer"},
      {"count", "7.0", R"(["count"])", "Input should be a valid integer"},
      {"count", "true", R"(["count"])", "Input should be a valid integer"},
      {"count", "null", R"(["count"])", "Input should be a valid integer"},
      {"flag", "1", R"(["flag"])", "Input should be a valid boolean"},
      {"flag", R"("true")", R"(["flag"])", "Input should be a valid boolean"},
      {"name", "5", R"(["name"])", "Input should be a valid string"},
      {"name", "null", R"(["name"])", "Input should be a valid string"},
      {"color", R"("RED")", R"(["color"])", "Input should be 'red' or 'dark_blue'"},
      {"level", "12", R"(["level"])", "Input should be 0, 16 or 255"},
      {"level", R"("HIGH")", R"(["level"])", "Input should be 0, 16 or 255"},
      {"points", R"([{"x": 1, "y": "a"}])", R"(["points",0,"y"])", "Input should be a valid number"},
      {"points", R"([{"x": -1, "y": 2}])", R"(["points",0,"x"])", "x must not be negative"},
      {"points", R"([{"x": 3, "y": 2}])", R"(["points",0])", "x must not exceed y"},
      {"opaque", R"("")", R"(["opaque"])", "opaque must not be empty"},
  };
  for (const auto& c : cases) {
    Json in = minimal();
    in[c.member] = Json::parse(c.value);
    const auto got = failures(in);
    // Has to be an ASSERT, since the next lines index got[0].
    ASSERT_EQ(got.size(), 1u) << c.member << "=" << c.value;
    EXPECT_EQ(got[0].first, c.loc) << c.member << "=" << c.value;
    EXPECT_EQ(got[0].second, c.msg) << c.member << "=" << c.value;
  }
  Json floats = minimal();
  // An integer is accepted for a double member, though the reverse is refused above.
  floats["points"] = Json::parse(R"([{"x": 1, "y": 2}])");
  EXPECT_EQ(from_json<Sample>(floats).points.at(0).y, 2.0);
  Json null_note = minimal();
  // Null clears the optional, whereas an absent key keeps "default note".
  null_note["note"] = nullptr;
  EXPECT_FALSE(from_json<Sample>(null_note).note.has_value());
  EXPECT_EQ(from_json<Sample>(minimal()).note, "default note");
}

TEST(RecordTest, CollectsEveryFailureOfTheDocument) {
  // Point 0 has no y, so its default 0 makes 5 > 0 fail the record check. In point 1 only the
  // unreadable x is reported.
  const auto got = failures(Json::parse(R"({"count": "x", "points": [{"x": 5}, {"y": 1, "x": "a"}]})"));
  const std::vector<std::pair<std::string, std::string>> want = {
      {R"(["name"])", "Field required"},
      {R"(["count"])", "Input should be a valid integer"},
      {R"(["must"])", "Field required"},
      {R"(["points",0])", "x must not exceed y"},
      {R"(["points",1,"x"])", "Input should be a valid number"},
  };
  EXPECT_EQ(got, want);
  try {
    // A failure at the root has an empty location.
    from_json<Point>(Json::parse("[]"));
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.errors_json().dump(),
              R"([{"loc":[],"msg":"Input should be a valid dictionary or instance of Point","type":"model_type"}])");
  }
}

// A document that fails everywhere keeps the first failures and counts the rest, also through
// the alternatives of a union (each failing key below fails both alternatives).
TEST(RecordTest, FailuresBeyondTheBoundAreCountedNotKept) {
  Json document = minimal();
  // The number 5 is neither a string nor an object, so 60 keys with two alternatives each give 120
  // failures. The literal "20 more" below therefore also pins the bound at 100.
  for (int i = 0; i < 60; ++i) document["extra"]["k" + std::to_string(i)] = 5;
  try {
    from_json<Sample>(document);
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.errors().size(), ReadContext::kMaxKeptErrors);
    EXPECT_EQ(e.omitted_count(), 120 - ReadContext::kMaxKeptErrors);
    EXPECT_EQ(e.errors_json().back().dump(), R"({"loc":[],"msg":"20 more errors not shown","type":"too_many_errors"})");
    EXPECT_EQ(e.errors_json().size(), ReadContext::kMaxKeptErrors + 1);
    EXPECT_TRUE(std::string(e.what()).starts_with("120 validation errors for Sample")) << e.what();
  }
}

TEST(RecordTest, ValidatedChecksValuesBuiltInCode) {
  // No JSON is involved here: validated() applies the field and record checks to a finished
  // struct.
  EXPECT_NO_THROW(validated(Point{1, 2}));
  EXPECT_THROW(validated(Point{std::nan(""), 2}), ValidationError) << "a check written for NaN sees the NaN";
  EXPECT_THROW(validated(Point{-1, 2}), ValidationError);
}

TEST(EnumTableTest, NamesValuesAndOrder) {
  EXPECT_EQ(qualified_name(Color::DARK_BLUE), "Color.DARK_BLUE");
  EXPECT_EQ(enum_value(Color::DARK_BLUE), "dark_blue");
  EXPECT_EQ(enum_from_value<Color>("DARK_BLUE"), std::nullopt);
  EXPECT_EQ(enum_from_int<Level>(16), Level::HIGH);
  EXPECT_EQ(enum_from_int<Level>(12), std::nullopt);
  // The index is the position in the entries table, not the number 255.
  EXPECT_EQ(enum_index(Level::MAX), 2u);
}

TEST(JsonTextTest, FileFormAndReaders) {
  const Json value = Json::parse(R"({"a": [], "b": {}, "c": [1, "ü"], "d": {"e": null}})");
  // Empty containers stay on one line, the indent is four blanks, no newline ends the text, and ü
  // is written as its two UTF-8 bytes rather than as an escape.
  EXPECT_EQ(dump_file_form(value),
            "{\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n        1,\n        \"\xC3\xBC\"\n    ],\n"
            "    \"d\": {\n        \"e\": null\n    }\n}");
  EXPECT_EQ(dump_compact(value), "{\"a\":[],\"b\":{},\"c\":[1,\"\xC3\xBC\"],\"d\":{\"e\":null}}");

  // Holds a raw tab and newline inside strings, which the strict reader (true) refuses and the
  // lenient one keeps. The escaped quote before the second tab checks that it is not taken for the
  // end of the string.
  const std::string raw_controls = "{\"t\": \"a\tb\nc\", \"u\": \"q\\\"\t\"}";
  EXPECT_THROW(parse_json(raw_controls, true), MalformedJsonError);
  const Json lenient = parse_json(raw_controls, false);
  EXPECT_EQ(lenient["t"], "a\tb\nc");
  EXPECT_EQ(lenient["u"], "q\"\t");

  // A leading byte order mark is refused in both modes.
  EXPECT_THROW(parse_json("\xEF\xBB\xBF{}", true), MalformedJsonError);
  EXPECT_THROW(parse_json("\xEF\xBB\xBF{}", false), MalformedJsonError);
  EXPECT_THROW(parse_json("", true), MalformedJsonError);
  EXPECT_THROW(parse_json("{} x", true), MalformedJsonError);
}

}  // namespace
}  // namespace ai_service_common::record
