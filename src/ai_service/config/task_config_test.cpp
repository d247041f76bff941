/*
 * Checks get_task_config and update_task_config by the bytes they leave on disk as well as by the
 * records they return. A test plants a file, link or other object in the sandbox's volume folder,
 * makes the call, and only then reads the file, since creation and repair happen inside the call.
 * file_form spells out the saved layout, so a comparison catches any unexpected rewrite. Further
 * tests cover damaged files set aside as ".bad", a changed file name, a save that cannot succeed,
 * and updates racing with repairs.
 */
#include "ai_service/config/task_config.h"

#include "ai_service_common/utils/file_errors.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_sandbox.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace ai_service::config {
namespace {

namespace fs = std::filesystem;
using ai_service::testing::read_file;
using ai_service::testing::SettingsSandbox;
using ai_service::testing::write_file;
using ai_service_common::record::dump_compact;
using ai_service_common::record::to_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;


// The file form of a configuration with these switches and languages.
std::string file_form(bool enabled, bool embedding, bool ocr, const std::string& languages, bool stt, bool caption) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  // `languages` is the ready-made text between the brackets, quotes included: "\"fra\"" gives a
  // list with one entry on its own line, and an empty string gives [] on the same line.
  const std::string list = languages.empty() ? "[]" : "[\n            " + languages + "\n        ]";
  return std::string("{\n    \"enabled\": ") + flag(enabled) + ",\n    \"embedding\": {\n        \"enabled\": " +
         flag(embedding) + "\n    },\n    \"ocr\": {\n        \"enabled\": " + flag(ocr) +
         ",\n        \"languages\": " + list + "\n    },\n    \"stt\": {\n        \"enabled\": " + flag(stt) +
         "\n    },\n    \"image_caption\": {\n        \"enabled\": " + flag(caption) + "\n    }\n}";
}

// file_form inserts this text unchanged, so the line break and the twelve spaces between the
// entries have to be part of it.
const std::string kDefaultLanguages = "\"enu\",\n            \"cht\"";
// Built from kDefaultLanguages during initialization, which runs in order of definition within a
// file, so it has to stay below it.
const std::string kDefaults = file_form(true, true, true, kDefaultLanguages, true, true);

// Gives each test its own sandbox. The path helpers are fixed to the default folder and file name;
// they do not follow TASK_CONFIG_NAME or SERVICE_VOLUME_DIR, so a test that sets one of these
// builds its own path.
class TaskConfigTest : public ::testing::Test {
 protected:
  fs::path volume() const { return sandbox_.path() / ".aiservice_volume"; }
  fs::path file() const { return volume() / "task_config.json"; }
  void write(const std::string& text) const { write_file(file(), text); }

  SettingsSandbox sandbox_;
};

TEST_F(TaskConfigTest, GetCreatesOrRepairsTheFile) {
  struct Case {
    const char* label;
    std::optional<std::string> before;  // none: no file
    std::string result;                 // compact JSON of the returned record
    std::string after;                  // file bytes after the call
  };
  // The keys come in the order in which the record's fields function visits them, which is also
  // their order in the file.
  const std::string defaults_compact =
      R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true,"languages":["enu","cht"]},)"
      R"("stt":{"enabled":true},"image_caption":{"enabled":true}})";
  // The language list is not empty, so nothing needs repair. A rewrite would drop the undeclared
  // key and change the layout, so equal bytes afterwards prove that the call did not write.
  const std::string kept = R"({"ocr": {"languages": ["fra"]}, "stt": {"enabled": false}, "undeclared": 1})";
  // One bad member discards the whole file: with "stt" null, the false master switch beside it is
  // lost too and the result is all defaults. A file that loads keeps its switches even when
  // repaired: {"enabled": false} has no languages, so it is rewritten with them and stays off.
  const Case cases[] = {
      {"missing", std::nullopt, defaults_compact, kDefaults},
      {"not json", "not json", defaults_compact, kDefaults},
      {"empty file", "", defaults_compact, kDefaults},
      {"array", "[]", defaults_compact, kDefaults},
      {"null sub-record", R"({"enabled": false, "stt": null})", defaults_compact, kDefaults},
      {"wrong type", R"({"enabled": "no"})", defaults_compact, kDefaults},
      {"only master switch", R"({"enabled": false})",
       R"({"enabled":false,"embedding":{"enabled":true},"ocr":{"enabled":true,"languages":["enu","cht"]},)"
       R"("stt":{"enabled":true},"image_caption":{"enabled":true}})",
       file_form(false, true, true, kDefaultLanguages, true, true)},
      {"ocr off, empty languages", R"({"ocr": {"enabled": false, "languages": []}, "extra": [1]})",
       R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":false,"languages":["enu","cht"]},)"
       R"("stt":{"enabled":true},"image_caption":{"enabled":true}})",
       file_form(true, true, false, kDefaultLanguages, true, true)},
      {"languages kept, not written", kept,
       R"({"enabled":true,"embedding":{"enabled":true},"ocr":{"enabled":true,"languages":["fra"]},)"
       R"("stt":{"enabled":false},"image_caption":{"enabled":true}})",
       kept},
  };
  for (const auto& c : cases) {
    // Also clears away any ".bad" file from the case before, and makes the call start without a
    // volume folder when the case plants no file.
    fs::remove_all(volume());
    if (c.before) write(*c.before);
    EXPECT_EQ(dump_compact(to_json(get_task_config())), c.result) << c.label;
    EXPECT_EQ(read_file(file()), c.after) << c.label;
  }
}

TEST_F(TaskConfigTest, UpdateChangesOnlyWhatItIsGiven) {
  // Starts from the exact saved form, so the comparison after the update can differ in the stt
  // switch alone.
  write(file_form(true, true, true, "\"fra\"", true, true));
  const TaskEnableConfig stt_off = update_task_config({.stt_enabled = false});
  EXPECT_FALSE(stt_off.stt.enabled);
  EXPECT_EQ(read_file(file()), file_form(true, true, true, "\"fra\"", false, true));

  // A member counts as given when the optional holds a value, so a given false is applied and not
  // taken for absent. Speech-to-text goes back to true while the others go off, which covers both
  // directions.
  const TaskEnableConfig all = update_task_config({.enabled = false,
                                                   .ocr_enabled = false,
                                                   .ocr_languages = std::vector<std::string>{"jpn", "kor"},
                                                   .image_caption_enabled = false,
                                                   .stt_enabled = true,
                                                   .embedding_enabled = false});
  EXPECT_THAT(all.ocr.languages, ElementsAre("jpn", "kor"));
  EXPECT_EQ(read_file(file()), file_form(false, false, false, "\"jpn\",\n            \"kor\"", true, false));
}

TEST_F(TaskConfigTest, EmptyLanguagesAreSavedAndRestoredByTheNextGet) {
  // Without arguments on a missing file: created with the record's own defaults.
  EXPECT_THAT(update_task_config().ocr.languages, IsEmpty());
  EXPECT_EQ(read_file(file()), file_form(true, true, true, "", true, true));
  EXPECT_THAT(get_task_config().ocr.languages, ElementsAre("enu", "cht"));
  EXPECT_EQ(read_file(file()), kDefaults);

  // An empty list that is given differs from an absent one: it replaces the stored "enu", "cht",
  // where an absent member would have kept them.
  EXPECT_THAT(update_task_config({.ocr_languages = std::vector<std::string>{}}).ocr.languages, IsEmpty());
  EXPECT_EQ(read_file(file()), file_form(true, true, true, "", true, true));
  EXPECT_THAT(get_task_config().ocr.languages, ElementsAre("enu", "cht"));
}

TEST_F(TaskConfigTest, UpdateOfAnUnloadableFileStartsFromTheDefaults) {
  // The null makes the load fail as a whole, so the stored false for the master switch does not
  // carry over and the saved file has it on.
  write(R"({"enabled": false, "stt": null})");
  update_task_config({.ocr_languages = std::vector<std::string>{"deu"}});
  EXPECT_EQ(read_file(file()), file_form(true, true, true, "\"deu\"", true, true));
}

TEST_F(TaskConfigTest, ADamagedFileIsSetAsideAndNamedInAnErrorBeforeTheRepair) {
  const fs::path bad = volume() / "task_config.json.bad";
  // Two kinds of damage: this text is cut off and is not JSON, while the next one parses but has a
  // number among the language strings.
  const std::string stt_off = R"({"stt": {"enabled": fals)";
  const std::string languages = R"({"ocr": {"languages": ["fra", 7]}})";
  // Has to exist before the calls that log, or their messages would not be captured.
  testing::LogCapture log("ai_service_common");

  write(stt_off);
  EXPECT_THAT(get_task_config().ocr.languages, ElementsAre("enu", "cht"));
  EXPECT_EQ(read_file(file()), kDefaults);
  EXPECT_EQ(read_file(bad), stt_off);

  // The next damage replaces the earlier one; an update sets it aside too.
  write(languages);
  EXPECT_FALSE(update_task_config({.stt_enabled = false}).stt.enabled);
  EXPECT_EQ(read_file(bad), languages);

  // Only the start of the message is compared, up to the colon after both paths; the reason that
  // follows is the loader's own wording.
  EXPECT_THAT(log.messages(ai_service_common::utils::LogLevel::ERROR),
              ::testing::Contains(::testing::StartsWith("Unreadable task configuration " + file().string() +
                                                        " set aside as " + bad.string() + ": ")));
  // A sound file is never set aside.
  fs::remove(bad);
  // The update above saved an empty language list, so this call does rewrite the file. The earlier
  // ".bad" was removed first, so finding one now would mean that a loadable file had been set
  // aside.
  get_task_config();
  EXPECT_FALSE(fs::exists(bad));
}

// A configuration kept as a link is used where it leads, and the link stays a link whatever
// happens; anything at the name that does not load gives the defaults, at once (a FIFO is
// not waited on), and is left as it is.
TEST_F(TaskConfigTest, LinkedOrUnloadableConfigurationGivesItsValuesOrTheDefaults) {
  const fs::path real = sandbox_.path() / "kept" / "task_config.json";
  const std::string stt_off = file_form(true, true, true, "\"deu\"", false, true);
  struct Case {
    const char* label;
    std::function<void()> plant;
    // Tells the two sources apart: the sound file has this switch off, so false means the file was
    // read and true means the defaults were used.
    bool stt;                       // what get_task_config answers
    std::optional<std::string> at;  // file bytes at `real` afterwards (none: no file there)
    bool set_aside;                 // `real`'s damaged content moved to real.bad
  };
  // Returns a function that makes the link. `to` is copied into it because the reference parameter
  // ends when link_to returns.
  const auto link_to = [&](const fs::path& to) { return [&, to] { fs::create_symlink(to, file()); }; };
  // A dangling link counts as a missing file, so the repair creates the file at its target. A link
  // loop is an error of the lookup instead, so the defaults are returned and nothing is written.
  const Case cases[] = {
      {"link to a sound file", [&] { write_file(real, stt_off); link_to(real)(); }, false, stt_off, false},
      {"link to a damaged file", [&] { write_file(real, "{\"stt\": nul"); link_to(real)(); }, true, kDefaults, true},
      {"link to a FIFO", [&] { ASSERT_EQ(::mkfifo(real.c_str(), 0600), 0); link_to(real)(); }, true, std::nullopt,
       false},
      {"link to a folder", [&] { fs::create_directories(real); link_to(real)(); }, true, std::nullopt, false},
      {"dangling link", [&] { link_to(real)(); }, true, kDefaults, false},
      {"link loop", [&] { link_to(file())(); }, true, std::nullopt, false},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, true, std::nullopt, false},
      {"folder", [&] { fs::create_directories(file()); }, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(volume());
    fs::remove_all(real.parent_path());
    fs::create_directories(volume());
    fs::create_directories(real.parent_path());
    // Nothing is at the name yet. An ASSERT inside a plant function only leaves that function, so
    // the comparison with the type found after planting is what catches a plant that did nothing.
    const auto kind_before = fs::symlink_status(file()).type();
    c.plant();
    // symlink_status looks at the link itself and does not follow it, so the same check after the
    // call shows whether the link was replaced by a file.
    const auto planted = fs::symlink_status(file()).type();
    EXPECT_NE(planted, kind_before) << c.label;

    EXPECT_EQ(get_task_config().stt.enabled, c.stt) << c.label;
    EXPECT_EQ(fs::symlink_status(file()).type(), planted) << c.label;
    if (c.at) {
      EXPECT_EQ(read_file(real), *c.at) << c.label;
    } else {
      // Asks for a regular file and not for mere existence, since a FIFO or a folder may rightly
      // still be there.
      EXPECT_FALSE(fs::is_regular_file(real)) << c.label;
    }
    // A damaged file is set aside beside the place where it really lies, so no ".bad" may appear
    // next to the link.
    EXPECT_EQ(fs::exists(volume() / "task_config.json.bad"), false) << c.label;
    EXPECT_EQ(fs::exists(real.parent_path() / "task_config.json.bad"), c.set_aside) << c.label;
  }

  // An update through a link writes where it leads.
  fs::remove_all(volume());
  fs::remove_all(real.parent_path());
  fs::create_directories(volume());
  write_file(real, stt_off);
  fs::create_symlink(real, file());
  EXPECT_TRUE(update_task_config({.stt_enabled = true}).stt.enabled);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(real), file_form(true, true, true, "\"deu\"", true, true));
}

TEST_F(TaskConfigTest, TheFileNameFollowsTheSetting) {
  write(R"({"ocr": {"languages": ["fra"]}})");
  // The name is looked up at each call, so the next one finds no other.json and creates it. The
  // answer would be "fra" if the old name were still in use.
  sandbox_.set_env("TASK_CONFIG_NAME", "other");
  EXPECT_THAT(get_task_config().ocr.languages, ElementsAre("enu", "cht"));
  EXPECT_EQ(read_file(volume() / "other.json"), kDefaults);
  EXPECT_EQ(read_file(file()), R"({"ocr": {"languages": ["fra"]}})");
}

TEST_F(TaskConfigTest, FailedSaveRaisesAndLeavesNoFile) {
  // The volume folder cannot be created below a regular file.
  write_file(sandbox_.path() / "blocker", "x");
  sandbox_.set_env("SERVICE_VOLUME_DIR", (sandbox_.path() / "blocker" / "volume").string());
  EXPECT_ANY_THROW(get_task_config());
  EXPECT_ANY_THROW(update_task_config({.enabled = false}));
  EXPECT_TRUE(fs::is_regular_file(sandbox_.path() / "blocker"));
}

TEST_F(TaskConfigTest, ConcurrencyRepairsAndUpdatesLoseNothing) {
  // One thread keeps emptying the language list and flipping two switches; another keeps
  // reading, which repairs the empty list each time it sees it. Every change must survive.
  constexpr int kRounds = 40;
  std::atomic<bool> failed{false};
  std::thread updater([&] {
    try {
      for (int i = 0; i < kRounds; ++i) {
        // Gives the reader something to repair. Its repair writes the whole record, so without the
        // lock around read and write it could put back an old value of a switch changed in the
        // meantime.
        update_task_config({.ocr_languages = std::vector<std::string>{}});
        update_task_config({.embedding_enabled = i % 2 == 0});
        update_task_config({.stt_enabled = i % 2 == 1});
      }
    } catch (...) {
      // An exception that leaves a thread's function would end the whole process, so it is turned
      // into a flag that is checked after the joins.
      failed = true;
    }
  });
  std::thread reader([&] {
    try {
      for (int i = 0; i < kRounds * 2; ++i) get_task_config();
    } catch (...) {
      failed = true;
    }
  });
  updater.join();
  reader.join();
  EXPECT_FALSE(failed);
  // The reader may have finished before the last emptying of the list, so this call does any
  // repair still due.
  const TaskEnableConfig last = get_task_config();
  // Only the updater sets these two switches, so its last round decides: i is 39, which leaves
  // embedding off and speech-to-text on.
  EXPECT_EQ(last.embedding.enabled, (kRounds - 1) % 2 == 0);
  EXPECT_EQ(last.stt.enabled, (kRounds - 1) % 2 == 1);
  EXPECT_THAT(last.ocr.languages, ElementsAre("enu", "cht"));
}

}  // namespace
}  // namespace ai_service::config
