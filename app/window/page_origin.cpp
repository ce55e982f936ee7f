#include "app/window/page_origin.hpp"

#include <optional>
#include <string>

namespace qelvan {
namespace {

// "scheme://authority" in lower case, or nothing when the text has no such prefix or carries
// user information (which could make a foreign host look like ours).
std::optional<std::string> origin_of(std::string_view uri) {
  std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::size_t authority_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string_view authority = uri.substr(
      scheme_end + 3, authority_end == std::string_view::npos ? std::string_view::npos
                                                              : authority_end - scheme_end - 3);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string out(uri.substr(0, scheme_end + 3));
  out += authority;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool same_origin(std::string_view page_uri, std::string_view own_url) {
  auto page = origin_of(page_uri);
  auto own = origin_of(own_url);
  return page && own && *page == *own;
}

LinkAction link_action(std::string_view uri, std::string_view own_url) {
  if (same_origin(uri, own_url) || uri == "about:blank") return LinkAction::kStay;
  // A blob the page made carries the page's origin after "blob:".
  if (starts_with_ignoring_case(uri, "blob:") && same_origin(uri.substr(5), own_url)) {
    return LinkAction::kStay;
  }
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (starts_with_ignoring_case(uri, scheme)) return LinkAction::kOpenInBrowser;
  }
  return LinkAction::kRefuse;
}

}  // namespace qelvan
