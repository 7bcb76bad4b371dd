/*
 * Checks that Backend::from_settings_str reads settings text without regard to case, taking both
 * "dsh" and "DeepSeek" for DeepSeek and rejecting padded, hyphenated or empty text, and that
 * settings_name gives each backend's lowercase settings spelling, "dsh" for DeepSeek.
 */
#include "backend/backend.hpp"

#include <gtest/gtest.h>

namespace {

using backend::Backend;

TEST(Backend, FromSettingsStr) {
  const struct {
    const char* text;
    std::optional<Backend> backend;
  } cases[] = {
      {"claude", Backend::Claude}, {"CLAUDE", Backend::Claude},    {"Codex", Backend::Codex},
      {"dsh", Backend::DeepSeek},  {"Dsh", Backend::DeepSeek},     {"DeepSeek", Backend::DeepSeek},
      {" claude", std::nullopt},   {"deep-seek", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Backend::from_settings_str(c.text), c.backend) << c.text;
}

TEST(Backend, SettingsNames) {
  EXPECT_EQ(Backend(Backend::Claude).settings_name(), "claude");
  EXPECT_EQ(Backend(Backend::Codex).settings_name(), "codex");
  EXPECT_EQ(Backend(Backend::DeepSeek).settings_name(), "dsh");
}

}  // namespace
