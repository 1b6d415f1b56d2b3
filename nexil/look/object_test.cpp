#include "nexil/look/object.h"

#include <gtest/gtest.h>

namespace nexil::look {
namespace {

TEST(LookObject, KeepsOrderAndNumbersAsWritten) {
  auto o = ParseObject(R"({"z": 1.50, "a": [1e3, -2, 18446744073709551616, 0.10], "m": {"y": true, "x": null},
                          "s": "t\u00e9\"", "a2": false})");
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->keys, (std::vector<std::string>{"z", "a", "m", "s", "a2"}));
  EXPECT_EQ(Plain(*o->get("z")), "1.50");
  EXPECT_EQ(Plain(*o->get("a")), "[1e3,-2,18446744073709551616,0.10]");
  EXPECT_EQ(o->get("m")->object.keys, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(Plain(*o->get("m")), R"({"y":true,"x":null})");
  EXPECT_EQ(Plain(*o->get("s")), "t\u00e9\"");
  EXPECT_EQ(Plain(*o->get("a2")), "false");
  EXPECT_EQ(o->get("missing"), nullptr);
}

TEST(LookObject, RepeatedKeysAndSet) {
  auto o = ParseObject(R"({"a": 1, "b": 2, "a": {"c": 3}})");
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Plain(*o->get("a")), R"({"c":3})");
  o->set("b", Value::String("x"));
  o->set("new", Value::String("y"));
  EXPECT_EQ(o->keys, (std::vector<std::string>{"a", "b", "new"}));
  EXPECT_EQ(Plain(*o->get("b")), "x");
}

TEST(LookObject, Errors) {
  for (const char* text : {"", "{", "{\"a\": 1,}", "{} x", "nope"}) {
    auto o = ParseObject(text);
    ASSERT_FALSE(o) << text;
    EXPECT_FALSE(o.error().notObject) << text;
    EXPECT_FALSE(o.error().text.empty()) << text;
  }
  for (const char* text : {"[]", "\"x\"", "3", "null", " true "}) {
    auto o = ParseObject(text);
    ASSERT_FALSE(o) << text;
    EXPECT_TRUE(o.error().notObject) << text;
  }
}

}  // namespace
}  // namespace nexil::look
