// Only the window's own page counts as ours when a permission is asked for.
#include <gtest/gtest.h>

#include "app/window/page_origin.hpp"

namespace qelvan {
namespace {

TEST(PageOrigin, OnlyTheOwnOriginMatches) {
  const std::string own = "http://127.0.0.1:43121/";
  struct Row {
    const char* page;
    bool same;
  };
  const Row rows[] = {
      {"http://127.0.0.1:43121/#/dashboard", true},
      {"http://127.0.0.1:43121", true},
      {"HTTP://127.0.0.1:43121/static/x", true},
      {"http://127.0.0.1:43122/", false},          // another port
      {"https://127.0.0.1:43121/", false},         // another scheme
      {"http://localhost:43121/", false},          // another host name
      {"http://127.0.0.1:43121@evil.example/", false},
      {"http://evil.example/?http://127.0.0.1:43121/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(same_origin(row.page, own), row.same) << row.page;
}

TEST(PageOrigin, LinksOfOthersLeaveTheWindowAndOnlyWebAndMailOpen) {
  const std::string own = "http://127.0.0.1:43121/";
  struct Row {
    const char* uri;
    LinkAction action;
  };
  const Row rows[] = {
      {"http://127.0.0.1:43121/#/cases", LinkAction::kStay},
      {"blob:http://127.0.0.1:43121/5f0c8e1a-4b2d", LinkAction::kStay},
      {"about:blank", LinkAction::kStay},
      {"https://www.court.gov.cn/", LinkAction::kOpenInBrowser},
      {"HTTP://127.0.0.1:43122/", LinkAction::kOpenInBrowser},  // another program on this machine
      {"mailto:legal@example.com", LinkAction::kOpenInBrowser},
      {"blob:https://evil.example/1", LinkAction::kRefuse},
      {"file:///C:/Windows/System32/calc.exe", LinkAction::kRefuse},
      {"ms-settings:privacy", LinkAction::kRefuse},
      {"javascript:alert(1)", LinkAction::kRefuse},
      {"", LinkAction::kRefuse},
  };
  for (const auto& row : rows) EXPECT_EQ(link_action(row.uri, own), row.action) << row.uri;
}

}  // namespace
}  // namespace qelvan
