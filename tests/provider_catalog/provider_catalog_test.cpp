/*
 * Checks the JSON form of a resolved model selection by writing records with to_json and
 * dump_compact, then reading them back through parse_with and read_resolved_model_selection. The
 * written form has eight keys in a fixed order, and absent fields are written as null. The reader
 * needs only the provider. It refuses wrong types, unknown enumeration names, repeated keys and
 * positional arrays of the wrong length, each with an exact message. A round trip must reproduce
 * the same text and keep every enumeration value by its name.
 */
#include "provider_catalog/provider_catalog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using backend::ModelProvider;
using provider_catalog::EffortLevel;
using provider_catalog::ResolvedModelSelection;
using provider_catalog::SelectionSource;

// Writes the record as compact JSON, so expected texts can be compared byte for byte.
std::string written(const ResolvedModelSelection& selection) {
  return json_record::dump_compact(provider_catalog::to_json(selection));
}

// Parses text back into a record. A failed read is recorded with its error, and a default record
// is returned so the calling test can go on to its later checks.
ResolvedModelSelection read_back(const std::string& text) {
  const auto read = json_record::parse_with(text, provider_catalog::read_resolved_model_selection);
  EXPECT_TRUE(read) << text << ": " << read.error();
  return read.value_or(ResolvedModelSelection{});
}

// A default record has provider Claude and no optional field set, so each of the seven optional
// keys is written as null rather than left out.
TEST(ResolvedModelSelectionJson, WritesEightKeysInOrderAbsentOnesAsNull) {
  EXPECT_EQ(written({}),
            R"({"provider":"claude","model":null,"wire_model":null,"effort":null,"context_window":null,)"
            R"("model_source":null,"effort_source":null,"context_window_source":null})");
  // The model name holds a single backslash, which the writer must escape in the JSON text. The
  // three source fields get three different values so that a swap between them would change the
  // text.
  const ResolvedModelSelection full{ModelProvider::OpenRouter, "m\\1",   "wire/m", EffortLevel::Max, "200k",
                                    SelectionSource::Cli,      SelectionSource::ProviderSetting,
                                    SelectionSource::CatalogDefault};
  const std::string text = written(full);
  EXPECT_EQ(text,
            R"({"provider":"openrouter","model":"m\\1","wire_model":"wire/m","effort":"max","context_window":"200k",)"
            R"("model_source":"cli","effort_source":"provider_setting","context_window_source":"catalog_default"})");
  // Read back, it writes the same text: nothing was lost or reordered.
  EXPECT_EQ(written(read_back(text)), text);
  // An all-null record also survives a round trip unchanged, so null is read back as absent and
  // not as an empty value.
  EXPECT_EQ(written(read_back(written({}))), written({}));
}

// Every variant of the record's enumerations, written by its name and read back as itself.
TEST(ResolvedModelSelectionJson, EveryEnumerationValueKeepsItsName) {
  // Pairs each effort value with its expected name; each is checked through effort_level_name and
  // through a round trip with only the effort set.
  const struct {
    EffortLevel effort;
    const char* name;
  } efforts[] = {{EffortLevel::None, "none"}, {EffortLevel::Low, "low"},     {EffortLevel::Medium, "medium"},
                 {EffortLevel::High, "high"}, {EffortLevel::XHigh, "xhigh"}, {EffortLevel::Max, "max"}};
  for (const auto& e : efforts) {
    EXPECT_EQ(provider_catalog::effort_level_name(e.effort), e.name);
    ResolvedModelSelection selection;
    selection.effort = e.effort;
    EXPECT_EQ(read_back(written(selection)).effort, e.effort) << e.name;
  }
  const struct {
    SelectionSource source;
    const char* name;
  } sources[] = {{SelectionSource::Cli, "cli"},
                 {SelectionSource::LegacyModelSuffix, "legacy_model_suffix"},
                 {SelectionSource::ProviderSetting, "provider_setting"},
                 {SelectionSource::ServerDefault, "server_default"},
                 {SelectionSource::CatalogDefault, "catalog_default"}};
  // Each source is put in all three source fields at once, and every field must read back the same
  // value.
  for (const auto& s : sources) {
    EXPECT_EQ(provider_catalog::selection_source_name(s.source), s.name);
    ResolvedModelSelection selection;
    selection.model_source = s.source;
    selection.effort_source = s.source;
    selection.context_window_source = s.source;
    const ResolvedModelSelection back = read_back(written(selection));
    EXPECT_EQ(back.model_source, s.source) << s.name;
    EXPECT_EQ(back.effort_source, s.source) << s.name;
    EXPECT_EQ(back.context_window_source, s.source) << s.name;
  }
  // Provider names are given as JSON text with their quotes, so they can be spliced straight into
  // the expected prefix.
  const struct {
    ModelProvider provider;
    const char* json;
  } providers[] = {{ModelProvider::Claude, R"("claude")"},     {ModelProvider::Codex, R"("codex")"},
                   {ModelProvider::DeepSeek, R"("deepseek")"}, {ModelProvider::Kimi, R"("kimi")"},
                   {ModelProvider::OpenRouter, R"("openrouter")"}};
  for (const auto& p : providers) {
    const std::string text = written({p.provider});
    // The provider must be the first key, followed directly by a comma, since the other seven keys
    // always come after it.
    EXPECT_TRUE(text.starts_with(std::string(R"({"provider":)") + p.json + ",")) << text;
    EXPECT_EQ(read_back(text).provider, p.provider) << p.json;
  }
}

TEST(ResolvedModelSelectionJson, OnlyTheProviderIsRequired) {
  // Absent keys stay empty, and an unknown key is skipped whatever its value, here an object
  // holding an array.
  const ResolvedModelSelection read = read_back(R"({"provider":"kimi","effort":"low","unknown":{"x":[]}})");
  EXPECT_EQ(read.provider, ModelProvider::Kimi);
  EXPECT_EQ(read.effort, EffortLevel::Low);
  EXPECT_FALSE(read.model);
  EXPECT_FALSE(read.wire_model);
  EXPECT_FALSE(read.context_window);
  EXPECT_FALSE(read.model_source);
  EXPECT_FALSE(read.effort_source);
  EXPECT_FALSE(read.context_window_source);
}

// Names are matched exactly, so "XHigh" is refused even though "xhigh" is valid. A number is not
// accepted where a string is, and a key given twice is refused rather than taking either value. An
// array is read as the positional form and must have eight elements.
TEST(ResolvedModelSelectionJson, RefusesMalformedSelections) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"model":"m"})", "missing field `provider`"},
      {R"({"provider":null})", "invalid type: null, expected enum ModelProvider"},
      {R"({"provider":"claude","effort":"ultra"})",
       "unknown variant \"ultra\", expected one of `none`, `low`, `medium`, `high`, `xhigh`, `max`"},
      {R"({"provider":"claude","effort":"XHigh"})",
       "unknown variant \"XHigh\", expected one of `none`, `low`, `medium`, `high`, `xhigh`, `max`"},
      {R"({"provider":"claude","model_source":"built_in_default"})",
       "unknown variant \"built_in_default\", expected one of `cli`, `legacy_model_suffix`, `provider_setting`, "
       "`server_default`, `catalog_default`"},
      {R"({"provider":"claude","context_window":200000})", "invalid type: integer `200000`, expected a string"},
      {R"({"provider":"claude","model":"a","model":"b"})", "duplicate field `model`"},
      {R"(["claude",null,null,null,null,null,null])",
       "invalid length 7, expected struct ResolvedModelSelection with 8 elements"},
      {"[]", "invalid length 0, expected struct ResolvedModelSelection with 8 elements"},
  };
  // Each case must fail and carry its whole message exactly, not just a fragment of it.
  for (const auto& c : cases) {
    const auto read = json_record::parse_with(c.json, provider_catalog::read_resolved_model_selection);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}

}  // namespace
