// The import body read as a stream gives the same item list as the body parsed whole, and the
// frame's check without a tree accepts exactly the bodies the parser accepts.
#include "app/api/import_body.hpp"

#include <gtest/gtest.h>

#include "app/api/http/request_body.hpp"

namespace qelvan::api {
namespace {

//! The item list of a parsed body by the rule of the import: `cases` when present and not
//! null, else `cases` of a `data` object; null when there is none.
const Json* parsed_items(const Json& body) {
  auto cases = body.find("cases");
  if (cases != body.end() && !cases->is_null()) return cases->is_array() ? &*cases : nullptr;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return nullptr;
  auto inner = data->find("cases");
  return inner != data->end() && inner->is_array() ? &*inner : nullptr;
}

std::optional<Json> streamed_items(const std::string& text) {
  auto at = find_import_items(text);
  if (!at) return std::nullopt;
  Json items = Json::array();
  for_each_import_item(text, *at, [&](Json& item) { items.push_back(std::move(item)); });
  return items;
}

TEST(ImportBody, StreamedListEqualsTheParsedBodysList) {
  const std::string item = R"({"caseNo":"A-1","insured":"甲","recoverTarget":1})";
  const std::vector<std::string> bodies = {
      "{}",
      R"({"cases":[]})",
      R"({"cases":[)" + item + "]}",
      R"({"cases":null,"data":{"cases":[)" + item + "]}}",
      R"({"data":{"cases":[)" + item + R"(]},"cases":null})",
      R"({"cases":{},"data":{"cases":[1]}})",
      R"({"cases":"A-1"})",
      R"({"data":[{"cases":[1]}]})",
      R"({"data":{"cases":null}})",
      R"({"data":{"other":[1]}})",
      // repeated keys: the last one counts, at every level
      R"({"cases":[1,2],"cases":[3]})",
      R"({"cases":[1],"cases":null,"data":{"cases":[4]}})",
      R"({"cases":null,"cases":[5]})",
      R"({"data":{"cases":[1]},"data":{"x":1}})",
      R"({"data":{"cases":[1]},"data":{"cases":[2],"cases":[3]}})",
      R"({"data":{"cases":[1],"cases":7}})",
      R"({"data":{"cases":[6]},"data":null})",
      // keys named like the list deeper down, and members after the list
      R"({"meta":{"cases":[9],"data":{"cases":[9]}},"cases":[{"cases":[8],"data":{"cases":1}}],"tail":[[]]})",
      R"({"data":{"deep":{"cases":[9]},"cases":[{"data":{"cases":[9]}}]}})",
      // every kind of item and value, nested, with repeated keys inside items
      R"({"cases":[null,true,false,0,-7,18446744073709551615,1.5e300,-0.0,"\u00e9\ud83d\ude00\n",[],{},)"
      R"([[1,[2,{"a":[3]}]]],{"k":1,"k":2,"j":{"k":[1],"k":{"z":null}}},{"a":{},"b":[]}]})",
  };
  for (const std::string& text : bodies) {
    Json parsed = Json::parse(text);
    const Json* expected = parsed_items(parsed);
    std::optional<Json> streamed = streamed_items(text);
    ASSERT_EQ(streamed.has_value(), expected != nullptr) << text;
    if (expected) EXPECT_EQ(streamed->dump(), expected->dump()) << text;
  }
}

TEST(ImportBody, CheckWithoutATreeAcceptsWhatTheParserAccepts) {
  const std::vector<std::string> bodies = {
      "", " ", "{}", " {\"a\":1} ", "[]", "[1]", "1", "\"x\"", "null", "true",
      "{\"a\":", "{\"a\":1}x", "{\"a\":1}{}", "{\"a\":01}", "{\"a\":1e999}", "{\"a\":\"\\x\"}",
      "{\"a\":\"\\ud800\"}", "{\"a\":\"\xff\"}", "{a:1}", "{\"a\":1,}", "{\"a\":[1,]}",
      "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}",
      "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}",
      "{\"a\":" + std::string(511, '{') + "}",
  };
  for (const std::string& text : bodies) {
    EXPECT_EQ(is_object_body(text), parse_object_body(text).has_value()) << text.substr(0, 40);
  }
  // The depth limit itself: 512 levels pass, 513 do not.
  std::string nested = "{\"a\":" + std::string(510, '[') + std::string(510, ']') + "}";
  EXPECT_TRUE(is_object_body(nested));
  EXPECT_FALSE(is_object_body("{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}"));
}

}  // namespace
}  // namespace qelvan::api
