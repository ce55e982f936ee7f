// Listing cases: filters in SQL, search as the rows are read, the four sort modes on compact
// rows, and the list's bytes laid out for writing from any offset.
#include <algorithm>
#include <iterator>

#include "app/rules/alerts.hpp"
#include "app/store/case_rows.hpp"
#include "app/store/read_session.hpp"
#include "app/store/row_cursor.hpp"
#include "app/store/store.hpp"
#include "app/formats/text.hpp"

namespace qelvan {
namespace {

// Lower case for search: ASCII, Latin-1, Greek, Cyrillic and the full-width Latin letters that
// Chinese input methods produce. Other characters (CJK included) have no case.
std::string lower_text(std::string_view text) {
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

// The urgency key: open cases first, then by days to the limitation date (unreadable last).
using Urgency = std::pair<int, int>;

Urgency urgency_of(bool closed, std::optional<int> days) {
  return {closed ? 1 : 0, days ? *days : 9999};
}

// Stable order of `count` items by `key_of(index)`, smallest first.
template <typename KeyOf>
std::vector<std::uint32_t> stable_order(std::size_t count, KeyOf key_of) {
  using Key = decltype(key_of(std::uint32_t{}));
  std::vector<std::pair<Key, std::uint32_t>> keys;
  keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) keys.emplace_back(key_of(i), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> order;
  order.reserve(count);
  for (const auto& entry : keys) order.push_back(entry.second);
  return order;
}

}  // namespace

// ---- search ---------------------------------------------------------------------------------

std::optional<std::string> search_key(const std::string& q) {
  if (q.empty()) return std::nullopt;
  return lower_text(trim(q));
}

bool search_matches(const RowCursor& row, const std::vector<int>& columns, const std::string& key) {
  // The fields joined by single spaces, so that a key with a space can span two; numbers as
  // number_text writes them, null as nothing.
  std::string haystack;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) haystack += ' ';
    switch (row.kind(columns[i])) {
      case RowCursor::Kind::text:
        haystack += row.text(columns[i]);
        break;
      case RowCursor::Kind::integer:
        json_append_integer(haystack, row.integer(columns[i]));
        break;
      case RowCursor::Kind::real:
        json_append_number(haystack, row.real(columns[i]));
        break;
      case RowCursor::Kind::null:
        break;
    }
  }
  return lower_text(haystack).find(key) != std::string::npos;
}

// ---- urgency order of records --------------------------------------------------------------

void sort_by_urgency(FigureCases& cases, const Date& today) {
  auto order = stable_order(cases.cases.size(), [&](std::uint32_t i) {
    const FigureCase& c = cases.cases[i];
    return urgency_of(is_closed(c), day_diff(c.limit_date, today));
  });
  std::vector<FigureCase> sorted;
  sorted.reserve(order.size());
  for (std::uint32_t i : order) sorted.push_back(cases.cases[i]);
  cases.cases = std::move(sorted);
}

// ---- the listing's bytes --------------------------------------------------------------------

CaseListing::CaseListing() : data_(std::make_unique<Data>()) { data_->starts = {1}; }

CaseListing::~CaseListing() = default;

std::size_t CaseListing::count() const { return data_->order.size(); }

std::size_t CaseListing::size() const { return data_->size; }

std::size_t CaseListing::Data::record_size(std::uint32_t index) const {
  const Case& item = cases[index];
  std::size_t bytes = item.head.size() + item.tail.size() + 1;  // the closing ] of attachments
  for (std::size_t k = 0; k < ENTRY_KINDS; ++k) {
    const EntryList& list = entries[k];
    bytes += ENTRY_OPENINGS[k].size();
    std::uint32_t first = list.first[index], last = list.first[index + 1];
    if (last > first) bytes += last - first - 1;  // commas
    for (std::uint32_t e = first; e < last; ++e) bytes += list.bytes[e].size();
  }
  return bytes;
}

void CaseListing::Data::append_record(std::uint32_t index, std::string& out) const {
  const Case& item = cases[index];
  out += item.head;
  for (std::size_t k = 0; k < ENTRY_KINDS; ++k) {
    const EntryList& list = entries[k];
    out += ENTRY_OPENINGS[k];
    std::uint32_t first = list.first[index], last = list.first[index + 1];
    for (std::uint32_t e = first; e < last; ++e) {
      if (e > first) out += ',';
      out += list.bytes[e];
    }
  }
  out += ']';
  out += item.tail;
}

void CaseListing::Data::arrange(const std::string& sort) {
  sort_order(sort);
  lay_out();
}

void CaseListing::Data::sort_order(const std::string& sort) {
  const std::size_t count = cases.size();
  if (sort == "amount") {
    order = stable_order(count, [&](std::uint32_t i) { return -cases[i].target_number; });
  } else if (sort == "rate") {
    order = stable_order(count, [&](std::uint32_t i) { return cases[i].rate; });
  } else if (sort == "recent") {
    // Oldest update first, then reversed: the newest first, later created first on ties.
    order = stable_order(count, [&](std::uint32_t i) { return cases[i].updated; });
    std::reverse(order.begin(), order.end());
  } else {
    order = stable_order(count, [&](std::uint32_t i) {
      return urgency_of(cases[i].closed, cases[i].days);
    });
  }
}

void CaseListing::Data::keep_first(std::size_t count) {
  if (count < order.size()) order.resize(count);
  lay_out();
}

void CaseListing::Data::lay_out() {
  // "[", each record followed by "," but the last, "]".
  starts.assign(1, 1);
  std::uint64_t at = 1;
  for (std::size_t j = 0; j < order.size(); ++j) {
    at += record_size(order[j]) + (j + 1 < order.size() ? 1 : 0);
    starts.push_back(at);
  }
  size = at + 1;
}

void CaseListing::append_record(std::size_t position, std::string& out) const {
  data_->append_record(data_->order[position], out);
}

void CaseListing::write_from(std::size_t offset, std::size_t budget, std::string& out) const {
  const Data& d = *data_;
  const std::size_t begin = out.size();
  if (offset == 0) {
    out += '[';
    offset = 1;
  }
  const std::size_t n = d.order.size();
  // The listed case whose bytes (with its comma) hold `offset`; n for the closing ].
  std::size_t j = static_cast<std::size_t>(
      std::upper_bound(d.starts.begin(), d.starts.end(), offset) - d.starts.begin() - 1);
  std::string partial;
  for (; j < n && out.size() - begin < budget; ++j) {
    const std::size_t inner = offset - d.starts[j];
    std::string& target = inner == 0 ? out : partial;
    partial.clear();
    d.append_record(d.order[j], target);
    if (j + 1 < n) target += ',';
    if (inner > 0) out.append(partial, inner);
    offset = d.starts[j + 1];
  }
  if (j == n && out.size() - begin < budget) out += ']';
}

// ---- Store ----------------------------------------------------------------------------------

std::shared_ptr<const CaseListing> Store::case_listing(const CaseQuery& query) const {
  ReadSession session(*this);  // one snapshot for the cases and all their entries
  if (!query.limit) return read_listing(session, query);
  // The first cases found from their order keys, then only they are read whole: sorted among
  // themselves by the same stable rule, they keep the order the whole list gives them. Their
  // ids come from the filtered cases of this snapshot, so the filters need not be asked again
  // (with them SQLite would walk the tenant's whole index instead of looking the ids up).
  if (std::optional<std::vector<std::string>> first = first_listed_ids(session, query)) {
    CaseQuery chosen;
    chosen.sort = query.sort;
    chosen.entries = query.entries;
    chosen.ids = std::move(*first);
    return read_listing(session, chosen);
  }
  std::unique_ptr<CaseListing> listing = read_listing(session, query);
  listing->data().keep_first(*query.limit);
  return listing;
}

Json Store::list_cases(const Scope& tenant_id, const std::string& q, const std::string& status,
                       const std::string& ctype, const std::string& sort) const {
  CaseQuery query;
  query.tenant = tenant_id;
  query.q = q;
  query.status = status;
  query.type = ctype;
  query.sort = sort;
  return Json::parse(case_listing(query)->text());
}

void Store::for_each_case(const CaseQuery& query,
                          const std::function<void(const Json&)>& visit) const {
  for_each_record(*case_listing(query), visit);
}

void for_each_record(const CaseListing& listing, const std::function<void(const Json&)>& visit) {
  std::string bytes;
  for (std::size_t i = 0; i < listing.count(); ++i) {
    bytes.clear();
    listing.append_record(i, bytes);
    visit(Json::parse(bytes));
  }
}

FigureCases Store::cases_for_figures(const Scope& tenant_id) const {
  ReadSession session(*this);
  return read_figure_cases(session, tenant_id);
}

Store::DashboardCases Store::dashboard_cases(const Scope& tenant_id, std::size_t recent) const {
  ReadSession session(*this);  // the figures and the recent cases from one snapshot
  DashboardCases out;
  out.figures = read_figure_cases(session, tenant_id);
  // The ids come from the scope's cases in this snapshot, so they need no tenant filter; with
  // one, SQLite walks the tenant's whole index instead of looking the few ids up.
  CaseQuery query;
  query.ids.emplace();
  for (std::size_t i = 0; i < out.figures.cases.size() && query.ids->size() < recent; ++i) {
    const FigureValue& id = out.figures.cases[i].id;
    if (id.kind() == FigureValue::Kind::text) query.ids->emplace_back(id.text_value());
  }
  out.recent = read_listing(session, query);
  return out;
}

Json Store::stats(const Scope& tenant_id) const {
  return Json::parse(write_stats(cases_for_figures(tenant_id), local_today()).json->text());
}

Json Store::alerts(const Scope& tenant_id) const {
  FigureCases cases = cases_for_figures(tenant_id);
  std::string text;
  append_alerts(text, cases, find_alerts(cases, local_today()));
  return Json::parse(text);
}

}  // namespace qelvan
