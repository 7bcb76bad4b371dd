/*
 * Writes a GraphicsConfig to JSON with to_json and dump_compact and reads it back with
 * read_graphics_config through json_record::parse_with. Writing puts `mode` before `image_path`
 * and refuses a path that is not UTF-8; reading accepts object or two-element array forms and
 * reports the first fault with fixed wording.
 */
#include "graphics/graphics.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using graphics::GraphicsConfig;
using graphics::GraphicsMode;

// Writes the configuration, then reads the text back.
std::optional<GraphicsConfig> round_trip(const GraphicsConfig& config, std::string& text) {
  // Returns nullopt if writing or reading fails; text is filled only once writing succeeds, so a
  // failed read still leaves the written text for the comparison.
  const auto written = graphics::to_json(config);
  if (!written) return std::nullopt;
  text = json_record::dump_compact(*written);
  auto read = json_record::parse_with(text, graphics::read_graphics_config);
  if (!read) return std::nullopt;
  return *read;
}

// The default config writes mode `auto` with a null path, and an empty path stays distinct from
// null through the round trip.
TEST(GraphicsConfigJson, WritesModeThenPathAndReadsItBack) {
  const struct {
    GraphicsConfig config;
    const char* json;
  } cases[] = {
      {{}, R"({"mode":"auto","image_path":null})"},
      {{GraphicsMode::Off, std::nullopt}, R"({"mode":"off","image_path":null})"},
      {{GraphicsMode::Sixel, "/img/a \"b\".png"}, R"({"mode":"sixel","image_path":"/img/a \"b\".png"})"},
      {{GraphicsMode::Auto, ""}, R"({"mode":"auto","image_path":""})"},
  };
  for (const auto& c : cases) {
    std::string text;
    const auto back = round_trip(c.config, text);
    EXPECT_EQ(text, c.json);
    ASSERT_TRUE(back) << c.json;
    EXPECT_EQ(back->mode, c.config.mode) << c.json;
    EXPECT_EQ(back->image_path, c.config.image_path) << c.json;
  }
  // The mode name matches its lowercase JSON spelling.
  EXPECT_EQ(graphics::graphics_mode_name(GraphicsMode::Sixel), "sixel");
}

TEST(GraphicsConfigJson, AnImagePathThatIsNotUtf8CannotBeWritten) {
  // Each of these paths is refused by to_json with the same message, whatever mode goes with it.
  for (const std::string path : {"/i/\xff", "/i/\xc3", "\xed\xa0\x80"}) {
    const auto written = graphics::to_json({GraphicsMode::Off, path});
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  }
}

// In the object form a missing `image_path` reads as none, key order does not matter, unknown keys
// are skipped and `mode` may also be a one-key map to null.
TEST(GraphicsConfigJson, ReadsTheOtherFormsOfAValue) {
  const struct {
    const char* json;
    GraphicsMode mode;
    std::optional<std::string> image_path;
  } cases[] = {
      {R"({"mode":"off"})", GraphicsMode::Off, std::nullopt},
      {R"({"image_path":"/p","mode":"sixel"})", GraphicsMode::Sixel, "/p"},
      {R"({"mode":{"sixel":null},"image_path":null,"later":[1]})", GraphicsMode::Sixel, std::nullopt},
      {R"(["auto",null])", GraphicsMode::Auto, std::nullopt},
      {R"(["off","/p"])", GraphicsMode::Off, "/p"},
  };
  for (const auto& c : cases) {
    const auto read = json_record::parse_with(c.json, graphics::read_graphics_config);
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(read->mode, c.mode) << c.json;
    EXPECT_EQ(read->image_path, c.image_path) << c.json;
  }
}

// Variant names are case-sensitive, a unit variant given as a map must hold null, and the array
// form needs exactly two elements.
TEST(GraphicsConfigJson, RefusesWhatIsNotAConfiguration) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"image_path":null})", "missing field `mode`"},
      {R"({"mode":"Sixel"})", "unknown variant \"Sixel\", expected one of `auto`, `off`, `sixel`"},
      {R"({"mode":null})", "invalid type: null, expected enum GraphicsMode"},
      {R"({"mode":{"off":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"mode":"off","image_path":7})", "invalid type: integer `7`, expected a string"},
      {R"({"mode":"off","mode":"off"})", "duplicate field `mode`"},
      // In the array form the path must be given, as a value or as null.
      {R"(["off"])", "invalid length 1, expected struct GraphicsConfig with 2 elements"},
      {R"(["off",null,1])", "trailing values: 3 given, struct GraphicsConfig has 2 fields"},
      {R"("off")", "invalid type: string \"off\", expected struct GraphicsConfig"},
  };
  for (const auto& c : cases) {
    const auto read = json_record::parse_with(c.json, graphics::read_graphics_config);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}

}  // namespace
