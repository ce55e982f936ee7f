/*
 * Builds the tree-form answers that the streamed ones are compared with. reference_list selects
 * `cases` rows under optional tenant, status and type conditions and hydrates each one with
 * reference_hydrate, which runs one query per entry kind. It then keeps only the records whose
 * lowercased search text holds the query, and orders them with a stable sort on the chosen key.
 * reference_payments joins payments to their cases. nlohmann_text and shortest_numbers turn an
 * answer into text that can be compared with the streamed output. Nothing is shared between calls
 * beyond the Store passed in.
 */
#include "tree_reference.hpp"

#include <algorithm>
#include <charconv>

#include "app/rules/alerts.hpp"
#include "app/formats/json_writer.hpp"
#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api::testing {
namespace {

// One entry table: its name, the column its rows are ordered by, the function that turns a row
// into an entry, and the record key the entries go under.
struct EntryKind {
  const char* table;
  const char* order;
  Json (*shape)(const Json&);
  const char* record_key;
};

// The four entry kinds, in the order their keys are added to a hydrated record.
const EntryKind ENTRY_KINDS[] = {
    {"payments", "date", payment_entry, "payments"},
    {"follow_ups", "date", follow_up_entry, "followUps"},
    {"expenses", "date", expense_entry, "expenses"},
    {"attachments", "uploaded_at", attachment_entry, "attachments"},
};

// Lowercases UTF-8 text, covering only ASCII A–Z, Latin-1 capitals U+00C0–U+00DE except U+00D7,
// Greek U+0391–U+03A9, Cyrillic U+0410–U+042F (+0x20) and U+0400–U+040F (+0x50), and fullwidth
// A–Z. Every other character, any stray continuation byte, and a sequence cut short by the end of
// the text are copied unchanged.
std::string lower_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    // The sequence length comes from the lead byte; a continuation byte 0x80–0xBF gets length 1
    // and is copied as it is.
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
      out += text[i++];
      continue;
    }
    // Decodes the code point. For "É" (C3 89) the lead gives 0xC3 & 0x1F = 0x03, then (0x03 << 6)
    // | 0x09 = 0xC9, which lowers to 0xE9 and is written back as C3 A9.
    unsigned code = byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
    unsigned lowered = code;
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3A9) ||
        (code >= 0x410 && code <= 0x42F) || (code >= 0xFF21 && code <= 0xFF3A)) {
      lowered = code + 0x20;
    } else if (code >= 0x400 && code <= 0x40F) {
      lowered = code + 0x50;
    }
    // Every lowered point stays below 0x10000, so two- or three-byte output covers it; an
    // unchanged character keeps its original bytes.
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

// Joins the eight searchable fields with single spaces, an absent or null field leaving an empty
// slot, and lowercases the result so a lowercased key can match it.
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

// Non-numbers, null included, sort as 0.
double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Sorts with a stable sort on (key, index) pairs, so records with equal keys keep their incoming
// order; the records are moved out of the by-value copy. decltype does not evaluate records[0].
template <typename KeyOf>
Json sorted_by(Json records, KeyOf key_of) {
  using Key = decltype(key_of(records[0]));
  std::vector<std::pair<Key, size_t>> keys;
  for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(key_of(records[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& entry : keys) out.push_back(std::move(records[entry.second]));
  return out;
}

}  // namespace

Json reference_hydrate(const Store& store, const Json& row) {
  Json record = _case_to_dict(row);
  // All four keys are created empty first, so each record has them in ENTRY_KINDS order even when
  // a case has no entries.
  for (const auto& kind : ENTRY_KINDS) record[kind.record_key] = Json::array();
  for (const auto& kind : ENTRY_KINDS) {
    // One query per kind. rowid breaks ties in the order column, so entries with the same date
    // keep their insertion order.
    for (const auto& entry :
         store._rows(std::string("SELECT * FROM ") + kind.table + " WHERE case_id = ? ORDER BY " +
                         kind.order + ", rowid",
                     {row["id"]})) {
      record[kind.record_key].push_back(kind.shape(entry));
    }
  }
  // paid_of and rate_of read the entries just added, so they must run after the loop.
  record["paidSum"] = paid_of(record);
  record["rate"] = rate_of(record);
  const Json& expenses = record["expenses"];
  // With no expenses the sum is the integer 0. Otherwise it is a double over the numeric amounts
  // only: amounts 100, "x" and 50 give 150.
  if (expenses.empty()) {
    record["expenseSum"] = 0;
  } else {
    double sum = 0.0;
    for (const auto& expense : expenses) {
      if (expense["amount"].is_number()) sum += expense["amount"].get<double>();
    }
    record["expenseSum"] = sum;
  }
  return record;
}

Json reference_list(const Store& store, const Scope& tenant, const std::string& q,
                    const std::string& status, const std::string& type, const std::string& sort) {
  std::string where;
  SqlParams params;
  // Adds WHERE before the first condition and AND before each later one, and pushes its value so
  // the params stay in placeholder order.
  auto add_condition = [&](const char* condition, const std::string& value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    params.push_back(value);
  };
  // A scope holding a tenant adds the tenant condition; without one, no tenant filter applies.
  if (tenant) add_condition("tenant_id = ?", *tenant);
  if (!status.empty()) add_condition("status = ?", status);
  if (!type.empty()) add_condition("type = ?", type);
  Json cases = Json::array();
  // Rows come in rowid order, which the later stable sorts keep for ties.
  for (const auto& row : store._rows("SELECT * FROM cases" + where + " ORDER BY rowid", params)) {
    cases.push_back(reference_hydrate(store, row));
  }
  // Search runs on hydrated records. The trimmed, lowercased query must appear as a substring of
  // haystack, and it may span two fields across their joining space.
  if (!q.empty()) {
    std::string key = lower_text(trim(q));
    Json kept = Json::array();
    for (auto& record : cases) {
      if (haystack(record).find(key) != std::string::npos) kept.push_back(std::move(record));
    }
    cases = std::move(kept);
  }
  // Returning here means sorted_by never receives an empty array.
  if (cases.empty()) return cases;
  // Sorting on the negated recoverTarget puts 5000 before 300; a missing target sorts as 0.
  if (sort == "amount") {
    return sorted_by(std::move(cases),
                     [](const Json& c) { return -number_or_zero(c["recoverTarget"]); });
  }
  if (sort == "rate") {
    return sorted_by(std::move(cases), [](const Json& c) { return rate_of(c).get<double>(); });
  }
  // Sorts the updatedAt text ascending and then reverses it, giving newest first; among equal
  // timestamps the later rowid comes first. A missing updatedAt sorts as empty text and so ends up
  // last.
  if (sort == "recent") {
    Json by_update = sorted_by(std::move(cases), [](const Json& c) {
      const Json& updated = c["updatedAt"];
      return updated.is_string() ? updated.get<std::string>() : std::string();
    });
    Json newest_first = Json::array();
    for (size_t i = by_update.size(); i-- > 0;) newest_first.push_back(std::move(by_update[i]));
    return newest_first;
  }
  // Open cases come before closed ones, then the sort is by day_diff from today to limitDate,
  // ascending. A case with no difference gets 9999, so an open case due in 3 days precedes an open
  // case without a limit date.
  const Date today = local_today();
  return sorted_by(std::move(cases), [&](const Json& c) {
    auto days = day_diff(c["limitDate"], today);
    return std::make_pair(is_closed(c) ? 1 : 0, days ? *days : 9999);
  });
}

// Payment rows joined to their case and scoped by the payment's own tenant_id. They come newest
// date first, and within one date the later rowid comes first.
Json reference_payments(const Store& store, const Scope& tenant) {
  std::string sql =
      "SELECT p.id AS pid, p.case_id AS cid, p.date, p.amount, p.method, p.note, c.case_no, "
      "c.insured, c.defendant FROM payments p JOIN cases c ON c.id = p.case_id";
  SqlParams params;
  if (tenant) {
    sql += " WHERE p.tenant_id = ?";
    params.push_back(*tenant);
  }
  Json out = Json::array();
  for (const auto& row : store._rows(sql + " ORDER BY p.date DESC, p.rowid DESC", params)) {
    out.push_back(payment_list_row(row));
  }
  return out;
}

// Compact dump that keeps non-ASCII text as UTF-8; invalid UTF-8 is replaced rather than throwing.
std::string nlohmann_text(const Json& answer) {
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Walks JSON text. A string is copied through its closing quote, skipping the byte after each
// backslash so an escaped quote does not end it. A number token without '.', 'e' or 'E' is copied
// as it is. Any other number token is parsed with from_chars and written again by
// json_append_number, so "1.50" is rewritten from the double 1.5 while "42" stays.
std::string shortest_numbers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {  // a string: copied to its closing quote
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      out.append(text, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < text.size() && std::string_view("-+.eE0123456789").find(text[j]) !=
                                    std::string_view::npos) {
        ++j;
      }
      std::string_view token(text.data() + i, j - i);
      if (token.find_first_of(".eE") == std::string_view::npos) {
        out += token;
      } else {
        double value = 0;
        std::from_chars(token.data(), token.data() + token.size(), value);
        json_append_number(out, value);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace qelvan::api::testing
