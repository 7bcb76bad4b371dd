#pragma once
// How a worker session shows images.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_record/record.hpp"

namespace graphics {

enum class GraphicsMode : std::uint8_t { Auto, Off, Sixel };

struct GraphicsConfig {
  GraphicsMode mode = GraphicsMode::Auto;
  std::optional<std::string> image_path;  // a path: its bytes, which need not be UTF-8
};

// "auto", "off", "sixel".
[[nodiscard]] std::string_view graphics_mode_name(GraphicsMode mode);

// {"mode":…,"image_path":…}; fails with "path contains invalid UTF-8 characters" when the
// image path is not UTF-8.
[[nodiscard]] json_record::Result<json_record::Json> to_json(const GraphicsConfig& config);

// Reads that form back: both keys, `image_path` also absent (none).
[[nodiscard]] json_record::Result<GraphicsConfig> read_graphics_config(const json_record::Value& value);

}  // namespace graphics
