/*
 * Converts GraphicsConfig to and from JSON. A single name table serves both writing mode names and
 * reading them back through read_enum_as. The table's order must therefore follow the GraphicsMode
 * enumerators.
 */
#include "graphics/graphics.hpp"

#include <array>

#include "text_util/text_util.hpp"

namespace graphics {

namespace {

// Indexed by enumerator value: Auto 0 is "auto", Off 1 is "off", Sixel 2 is "sixel".
constexpr std::array<std::string_view, 3> kModeNames{"auto", "off", "sixel"};

}  // namespace

// There is no bounds check, so mode must be one of the three enumerators.
std::string_view graphics_mode_name(GraphicsMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

json_record::Result<json_record::Json> to_json(const GraphicsConfig& config) {
  // The path is checked before anything is built, so a failure never yields a partial object.
  if (config.image_path && !text_util::is_valid_utf8(*config.image_path)) {
    return tl::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  json_record::Json out = json_record::Json::object();
  out["mode"] = graphics_mode_name(config.mode);
  out["image_path"] = json_record::nullable(config.image_path);
  return out;
}

json_record::Result<GraphicsConfig> read_graphics_config(const json_record::Value& value) {
  // mode must be present; image_path may be absent and then stays none.
  static constexpr json_record::Field kFields[] = {{"mode"}, {"image_path", json_record::Absent::Optional}};
  GraphicsConfig config;
  const auto visit = [&](std::size_t i, const json_record::Value& v) {
    if (i == 0) {
      return json_record::store(json_record::read_enum_as<GraphicsMode>(v, "GraphicsMode", kModeNames), config.mode);
    }
    // Index 1 is image_path: JSON null gives none, a string gives that path.
    return json_record::store(json_record::read_nullable(v, json_record::read_string), config.image_path);
  };
  auto read = json_record::read_record(value, "GraphicsConfig", kFields, visit);
  if (!read) return tl::unexpected(std::move(read.error()));
  return config;
}

}  // namespace graphics
