#include "graphics/graphics.hpp"

#include "text_util/text_util.hpp"

namespace graphics {

std::string_view graphics_mode_name(GraphicsMode mode) {
  switch (mode) {
    case GraphicsMode::Auto:
      return "auto";
    case GraphicsMode::Off:
      return "off";
    case GraphicsMode::Sixel:
      return "sixel";
  }
  return "auto";
}

json_record::Result<json_record::Json> to_json(const GraphicsConfig& config) {
  if (config.image_path && !text_util::is_valid_utf8(*config.image_path)) {
    return tl::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  json_record::Json out = json_record::Json::object();
  out["mode"] = graphics_mode_name(config.mode);
  out["image_path"] = json_record::nullable(config.image_path);
  return out;
}

}  // namespace graphics
