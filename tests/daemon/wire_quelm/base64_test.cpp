#include "daemon/wire_quelm/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace base64 = vrel_daemon::wire_quelm::base64;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::decode(encoded), std::string(plain)) << encoded;
  }
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
}

TEST(Base64, StrictDecoding) {
  const char* refused[] = {
      "Zg",     // padding missing
      "Zg=",    // padding short
      "Zm9",    // length not a multiple of four
      "Z===",   // too much padding
      "Zh==",   // stray bits after the last byte
      "Zm9=",   // stray bits in a two-byte group
      "Zg==Zg==",  // padding inside
      "Zm9v YmFy",  // a blank
      "Zm9v-_8=",   // the URL alphabet
  };
  for (const char* text : refused) EXPECT_FALSE(base64::decode(text)) << text;
}

}  // namespace
