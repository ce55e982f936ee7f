#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "app/platform/clock.hpp"
#include "app/rules/records.hpp"

namespace qelvan {
namespace {

bool lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(RecordsTest, IdsArePrefixPlusTwelveRandomHexDigits) {
  std::set<std::string> seen;
  for (const char* prefix : {"t_", "u_", "c_", "p_", "f_", "e_", "at_", "a_"}) {
    std::string expected_prefix = prefix;
    for (int i = 0; i < 20; ++i) {
      std::string id = uid(prefix);
      EXPECT_EQ(id.size(), expected_prefix.size() + 12) << id;
      EXPECT_EQ(id.rfind(expected_prefix, 0), 0u) << id;
      EXPECT_TRUE(lower_hex(std::string_view(id).substr(expected_prefix.size()))) << id;
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), 160u);
  EXPECT_EQ(uid("at_").size(), 15u);
}

TEST(RecordsTest, NowIsoIsLocalTimeToTheSecond) {
  clock::set_fixed_local("2025-03-03 09:05:03");
  EXPECT_EQ(now_iso(), "2025-03-03T09:05:03");
  clock::set_fixed(std::nullopt);
}

TEST(RecordsTest, NumberText) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {386000.0, "386000.0"}, {0, "0"},          {0.0, "0.0"},  {2380.5, "2380.5"},
      {0.1 + 0.2, "0.30000000000000004"},        {-12, "-12"},  {"text", "text"},
      {nullptr, ""},          {1e16, "1e+16"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value.dump();
}

TEST(RecordsTest, CaseToDictGivesTheTwentyNineKeysInOrder) {
  Json row = {{"memo", "m"}, {"id", "c_1"},          {"tenant_id", "t_1"},
              {"case_no", "ZC-1"}, {"paid_amount", 5.0}, {"created_by", "seed"},
              {"extra_column", "ignored"}};
  Json record = _case_to_dict(row);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> expected = {"id", "tenantId"};
  for (const auto& [key, column] : CASE_FIELDS) expected.push_back(key);
  expected.insert(expected.end(), {"createdAt", "updatedAt", "createdBy"});
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), 29u);
  EXPECT_EQ(record["caseNo"], "ZC-1");
  EXPECT_EQ(record["paidAmount"], 5.0);
  EXPECT_EQ(record["memo"], "m");
  EXPECT_EQ(record["createdBy"], "seed");
}

TEST(RecordsTest, CaseFieldsAreTheTwentyFourWritableFields) {
  ASSERT_EQ(CASE_FIELDS.size(), 24u);
  EXPECT_EQ(CASE_FIELDS.front(), std::make_pair(std::string("caseNo"), std::string("case_no")));
  EXPECT_EQ(CASE_FIELDS.back(), std::make_pair(std::string("memo"), std::string("memo")));
}

TEST(RecordsTest, AttachmentEntryNeverCarriesTheStoredPath) {
  Json row = {{"id", "at_1"},        {"tenant_id", "t"},      {"case_id", "c"},
              {"filename", "a.pdf"}, {"stored_path", "files/t/c/x_a.pdf"},
              {"size", 3},           {"mime", "application/pdf"},
              {"uploaded_at", "2025-01-01T00:00:00"}, {"uploaded_by", "amy"}};
  EXPECT_EQ(attachment_entry(row).dump(),
            R"({"id":"at_1","filename":"a.pdf","size":3,"mime":"application/pdf",)"
            R"("uploadedAt":"2025-01-01T00:00:00","uploadedBy":"amy"})");
}

TEST(RecordsTest, PublicUser) {
  struct Case {
    const char* name;
    Json source;
    Json expected;
  } cases[] = {
      {"platform admin row",
       {{"id", "u_1"}, {"tenant_id", nullptr}, {"username", "admin"}, {"password_hash", "h"},
        {"salt", "s"}, {"display_name", "管理员"}, {"role", "super_admin"}, {"status", "active"},
        {"must_change_password", 1}, {"created_at", "x"}, {"last_login_at", ""}},
       {{"id", "u_1"}, {"username", "admin"}, {"displayName", "管理员"}, {"role", "super_admin"},
        {"tenantId", ""}, {"status", "active"}, {"lastLoginAt", ""}}},
      {"camelCase display name used when the column is empty",
       {{"id", "u_2"}, {"username", "amy"}, {"display_name", ""}, {"displayName", "Amy"},
        {"role", "handler"}, {"tenant_id", "t_1"}, {"status", "disabled"},
        {"last_login_at", "2025-01-01T08:00:00"}},
       {{"id", "u_2"}, {"username", "amy"}, {"displayName", "Amy"}, {"role", "handler"},
        {"tenantId", "t_1"}, {"status", "disabled"}, {"lastLoginAt", "2025-01-01T08:00:00"}}},
      {"absent status and login time",
       {{"id", "u_3"}, {"username", "bo"}, {"role", "manager"}},
       {{"id", "u_3"}, {"username", "bo"}, {"displayName", ""}, {"role", "manager"},
        {"tenantId", ""}, {"status", "active"}, {"lastLoginAt", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(_pub_user(c.source).dump(), c.expected.dump()) << c.name;
}

TEST(RecordsTest, RolesKeepTheirOrderInTheMetaRecord) {
  EXPECT_EQ(roles_json().dump(),
            R"({"super_admin":"平台管理员","tenant_admin":"机构管理员","manager":"主管",)"
            R"("handler":"经办人"})");
  EXPECT_TRUE(is_role("tenant_admin"));
  EXPECT_FALSE(is_role("root"));
}

}  // namespace
}  // namespace qelvan
