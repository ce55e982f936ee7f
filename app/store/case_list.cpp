// Listing cases: filters in SQL, then search and the four sort modes in memory.
#include <algorithm>
#include <iterator>

#include "app/alerts.hpp"
#include "app/store/store.hpp"
#include "app/text.hpp"

namespace qelvan {
namespace {

// Lower case for search: ASCII, Latin-1, Greek, Cyrillic and the full-width Latin letters that
// Chinese input methods produce. Other characters (CJK included) have no case.
std::string lower_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
      out += text[i++];
      continue;
    }
    unsigned code = byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
    unsigned lowered = code;
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3A9) ||
        (code >= 0x410 && code <= 0x42F) || (code >= 0xFF21 && code <= 0xFF3A)) {
      lowered = code + 0x20;
    } else if (code >= 0x400 && code <= 0x40F) {
      lowered = code + 0x50;
    }
    if (lowered == code) {
      out.append(text, i, length);
    } else if (lowered < 0x800) {
      out += static_cast<char>(0xC0 | (lowered >> 6));
      out += static_cast<char>(0x80 | (lowered & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (lowered >> 12));
      out += static_cast<char>(0x80 | ((lowered >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lowered & 0x3F));
    }
    i += length;
  }
  return out;
}

// The eight searched fields joined by single spaces, so a key with a space can span two.
std::string haystack(const Json& record) {
  static const char* const FIELDS[] = {"caseNo", "claimNo",     "insured", "defendant",
                                       "court",  "courtCaseNo", "lawyer",  "owner"};
  std::string out;
  for (size_t i = 0; i < std::size(FIELDS); ++i) {
    if (i) out += ' ';
    auto it = record.find(FIELDS[i]);
    if (it != record.end() && !it->is_null()) out += number_text(*it);
  }
  return lower_text(out);
}

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Stable sort of `records` by `key_of`, smallest first.
template <typename KeyOf>
Json sorted_by(Json records, KeyOf key_of) {
  using Key = decltype(key_of(records[0]));
  std::vector<std::pair<Key, size_t>> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(key_of(records[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& entry : keys) out.push_back(std::move(records[entry.second]));
  return out;
}

}  // namespace

Json Store::list_cases(const Scope& tenant_id, const std::string& q, const std::string& status,
                       const std::string& ctype, const std::string& sort) const {
  std::string where;
  SqlParams params;
  auto add_condition = [&](const char* condition, const std::string& value) {
    where += where.empty() ? condition : std::string(" AND ") + condition;
    params.push_back(value);
  };
  if (tenant_id) add_condition("tenant_id = ?", *tenant_id);
  if (!status.empty()) add_condition("status = ?", status);
  if (!ctype.empty()) add_condition("type = ?", ctype);
  Json cases = load_cases(where, params);

  if (!q.empty()) {
    std::string key = lower_text(trim(q));
    Json kept = Json::array();
    for (auto& record : cases) {
      if (haystack(record).find(key) != std::string::npos) kept.push_back(std::move(record));
    }
    cases = std::move(kept);
  }
  if (cases.empty()) return cases;

  if (sort == "amount") {
    return sorted_by(std::move(cases),
                     [](const Json& c) { return -number_or_zero(c["recoverTarget"]); });
  }
  if (sort == "rate") {
    return sorted_by(std::move(cases), [](const Json& c) { return rate_of(c).get<double>(); });
  }
  if (sort == "recent") {
    Json by_update = sorted_by(std::move(cases), [](const Json& c) {
      const Json& updated = c["updatedAt"];
      return updated.is_string() ? updated.get<std::string>() : std::string();
    });
    Json newest_first = Json::array();
    for (size_t i = by_update.size(); i-- > 0;) newest_first.push_back(std::move(by_update[i]));
    return newest_first;
  }
  const Date today = local_today();
  return sorted_by(std::move(cases), [&](const Json& c) {
    auto days = day_diff(c["limitDate"], today);
    return std::make_pair(is_closed(c) ? 1 : 0, days ? *days : 9999);
  });
}

Json Store::cases_for_stats(const Scope& tenant_id) const { return list_cases(tenant_id); }

Json Store::stats(const Scope& tenant_id) const {
  return compute_stats(cases_for_stats(tenant_id), local_today());
}

Json Store::alerts(const Scope& tenant_id) const {
  return build_alerts(cases_for_stats(tenant_id), local_today());
}

}  // namespace qelvan
