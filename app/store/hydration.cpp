// Turning `cases` rows and their entries into the bytes of full case records, in bulk: one
// query for the cases and one per entry table for all of them (or, when a search kept only a
// few cases, one per kept case and table), so the cost does not grow by four queries per case.
//
// Values go from the rows straight into JSON text; the sums and the rate are computed by the
// rules of figure_cases.hpp over the compact form of the values they read. The figure cases of
// the dashboard and board are read the same way, into that compact form.
#include <algorithm>
#include <span>
#include <unordered_map>

#include "app/rules/alerts.hpp"
#include "app/store/case_rows.hpp"
#include "app/store/read_session.hpp"
#include "app/store/row_cursor.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

struct EntryKind {
  const char* table;
  const char* order;  // oldest first; rowid keeps equal dates in insertion order
  const TextPairs& (*columns)();
};

const EntryKind KINDS[ENTRY_KINDS] = {
    {"payments", "date", payment_entry_columns},
    {"follow_ups", "date", follow_up_entry_columns},
    {"expenses", "date", expense_entry_columns},
    {"attachments", "uploaded_at", attachment_entry_columns},
};
constexpr std::size_t PAYMENTS = 0;
constexpr std::size_t EXPENSES = 2;

// `{"first":`, `,"second":`, … — the text before each value of a record shape.
std::vector<std::string> key_prefixes(const TextPairs& columns) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string prefix(i == 0 ? "{" : ",");
    json_append_string(prefix, columns[i].first);
    prefix += ':';
    out.push_back(std::move(prefix));
  }
  return out;
}

std::string column_list(const TextPairs& columns) {
  std::string out;
  for (const auto& [key, column] : columns) {
    if (!out.empty()) out += ", ";
    out += column;
  }
  return out;
}

int column_of(const TextPairs& columns, std::string_view key) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

// The value of `row`'s `column`; its text is kept in `storage` when given, otherwise it is
// valid until the row cursor moves.
FigureValue row_value(const RowCursor& row, int column, ByteArena* storage) {
  switch (row.kind(column)) {
    case RowCursor::Kind::integer:
      return FigureValue::integer(row.integer(column));
    case RowCursor::Kind::real:
      return FigureValue::real(row.real(column));
    case RowCursor::Kind::text:
      return FigureValue::text(storage ? storage->add(row.text(column)) : row.text(column));
    case RowCursor::Kind::null:
      break;
  }
  return FigureValue::null();
}

// Appends the record values of `row`'s columns [first, first + prefixes.size()).
void append_record_values(const RowCursor& row, int first, const std::vector<std::string>& prefixes,
                          std::string& out) {
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    out += prefixes[i];
    row.append_json(first + static_cast<int>(i), out);
  }
}

// ---- reading entries ------------------------------------------------------------------------

// Which entry rows belong to the read cases, and how to reach them cheaply.
struct CaseSet {
  //! Case id → index of the read case.
  std::unordered_map<std::string_view, std::uint32_t> position;
  //! The ids of the read cases, in index order.
  std::vector<std::string> ids;
  //! The cases' own filter (" WHERE …" or empty) and its parameters.
  std::string where;
  SqlParams params;
  //! How many cases the filter gave before the search (≥ ids.size()).
  std::size_t filtered = 0;
};

// A stored value as ORDER BY compares it: NULL, then numbers, then text, then blobs (text and
// blobs byte by byte, as the BINARY collation does).
struct OrderKey {
  int rank = 0;
  double number = 0;
  std::string_view bytes;

  bool operator<(const OrderKey& other) const {
    if (rank != other.rank) return rank < other.rank;
    if (rank == 1) return number < other.number;
    return bytes < other.bytes;
  }
  bool operator==(const OrderKey& other) const {
    return rank == other.rank && number == other.number && bytes == other.bytes;
  }
};

// The entry rows of the cases in `set`, grouped by case, each case's rows in the order
// "ORDER BY <order column>, rowid" gives: case i's rows are order[first[i] .. first[i + 1]),
// each the number of the row as `take` saw them.
struct EntryOrder {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> order;
};

// Reads `columns` (after case_id, rowid and the order column: column 3 on) of the entry rows in
// `table` that belong to the cases in `set`, calling `take(row, owner)` for each. The rows are
// read in storage order and sorted here, per case, which costs far less than SQLite sorting
// them all: a table scan when the cases are a large part of the ledger, the case_id index
// otherwise (one lookup per case when a search kept only a few).
template <class Take>
EntryOrder read_entries(Connection& conn, const CaseSet& set, std::size_t ledger_cases,
                        const std::string& table, const std::string& order_column,
                        const std::string& columns, Take take) {
  const std::size_t count = set.ids.size();
  EntryOrder result;
  result.first.assign(count + 1, 0);
  if (count == 0) return result;
  struct Row {
    std::uint32_t owner;
    std::int64_t rowid;
    OrderKey key;
  };
  std::vector<Row> rows;
  ByteArena keys;  // the text of the order keys
  auto accept = [&](const RowCursor& row, std::uint32_t owner) {
    OrderKey key;
    switch (row.kind(2)) {
      case RowCursor::Kind::null:
        key.rank = 0;
        break;
      case RowCursor::Kind::integer:
      case RowCursor::Kind::real:
        key.rank = 1;
        key.number = row.number(2);
        break;
      case RowCursor::Kind::text:
        key.rank = row.is_blob(2) ? 3 : 2;
        key.bytes = keys.add(row.text(2));
        break;
    }
    rows.push_back({owner, row.integer(1), key});
    take(row, owner);
  };
  const std::string select = "SELECT case_id, rowid, " + order_column + ", " + columns +
                             " FROM " + table;
  if (count < set.filtered && count * 8 < set.filtered) {
    // A search kept few cases: their entries through the index, case by case.
    RowCursor row(conn, select + " WHERE case_id = ?", {set.ids[0]});
    for (std::uint32_t owner = 0; owner < count; ++owner) {
      if (owner > 0) row.restart({set.ids[owner]});
      while (row.next()) accept(row, owner);
    }
  } else {
    const bool scan = count * 3 >= ledger_cases;
    RowCursor row(conn,
                  scan ? select : select + " WHERE case_id IN (SELECT id FROM cases" + set.where + ")",
                  scan ? SqlParams() : set.params);
    while (row.next()) {
      auto it = set.position.find(row.text(0));
      if (it != set.position.end()) accept(row, it->second);
    }
  }
  // Group by case (stable), then each case's rows by their order key and rowid.
  for (const Row& r : rows) ++result.first[r.owner + 1];
  for (std::size_t i = 0; i < count; ++i) result.first[i + 1] += result.first[i];
  result.order.resize(rows.size());
  std::vector<std::uint32_t> next(result.first.begin(), result.first.end() - 1);
  for (std::uint32_t i = 0; i < rows.size(); ++i) result.order[next[rows[i].owner]++] = i;
  for (std::size_t c = 0; c < count; ++c) {
    std::sort(result.order.begin() + result.first[c], result.order.begin() + result.first[c + 1],
              [&](std::uint32_t a, std::uint32_t b) {
                const Row& x = rows[a];
                const Row& y = rows[b];
                if (!(x.key == y.key)) return x.key < y.key;
                return x.rowid < y.rowid;
              });
  }
  return result;
}

// The case record's columns of `keys`, in that order.
TextPairs record_columns_of(std::span<const char* const> keys) {
  TextPairs out;
  for (const char* key : keys) {
    out.push_back(case_record_columns()[column_of(case_record_columns(), key)]);
  }
  return out;
}

// Where the list-order keys stand among a row's columns.
struct OrderColumns {
  int status, target, updated, limit;
};

// The list-order keys of the case on `row`, as every sort mode reads them.
void read_order_keys(const RowCursor& row, const OrderColumns& at, const Date& today,
                     ByteArena& arena, CaseListing::Data::Case& item) {
  if (row.kind(at.updated) == RowCursor::Kind::text) item.updated = arena.add(row.text(at.updated));
  item.target_number = row.number(at.target);
  item.days = day_diff(row_value(row, at.limit, nullptr), today);
  item.closed = is_closed_status(row_value(row, at.status, nullptr));
}

void add_condition(CaseSet& set, const std::string& condition) {
  set.where += set.where.empty() ? " WHERE " : " AND ";
  set.where += condition;
}

// The cases of the query's tenant, status and type.
CaseSet filtered_cases(const CaseQuery& query) {
  CaseSet set;
  if (query.tenant) {
    add_condition(set, "tenant_id = ?");
    set.params.push_back(*query.tenant);
  }
  if (!query.status.empty()) {
    add_condition(set, "status = ?");
    set.params.push_back(query.status);
  }
  if (!query.type.empty()) {
    add_condition(set, "type = ?");
    set.params.push_back(query.type);
  }
  return set;
}

// An upper bound of the ledger's case count, without counting.
std::size_t ledger_cases(Connection& conn) {
  RowCursor row(conn, "SELECT max(rowid) FROM cases");
  return row.next() ? static_cast<std::size_t>(std::max<std::int64_t>(0, row.integer(0))) : 0;
}

}  // namespace

std::unique_ptr<CaseListing> Store::read_listing(ReadSession& session,
                                                 const CaseQuery& query) const {
  auto listing = std::make_unique<CaseListing>();
  CaseListing::Data& data = listing->data();
  Connection& conn = session.conn();

  // ---- the cases, in creation (rowid) order, searched as they are read ----
  CaseSet set = filtered_cases(query);
  if (query.ids) {
    if (query.ids->empty()) {
      data.arrange(query.sort);
      return listing;
    }
    std::string marks;
    for (const auto& id : *query.ids) {
      marks += marks.empty() ? "?" : ", ?";
      set.params.push_back(id);
    }
    add_condition(set, "id IN (" + marks + ")");
  }

  const TextPairs& record = case_record_columns();
  static const std::vector<std::string> prefixes = key_prefixes(record);
  static const int ID = column_of(record, "id");
  static const int STATUS = column_of(record, "status");
  static const int TARGET = column_of(record, "recoverTarget");
  static const int UPDATED = column_of(record, "updatedAt");
  static const int LIMIT = column_of(record, "limitDate");
  static const std::vector<int> searched = [&] {
    std::vector<int> out;
    for (const char* key : SEARCHED_FIELDS) out.push_back(column_of(record, key));
    return out;
  }();

  const std::optional<std::string> key = search_key(query.q);
  const Date today = local_today();
  FigureCases facts;  // the status, target and payment amounts of each case
  std::string scratch;
  // Room for the filter's cases up front (counted from its index) spares growing the vectors,
  // each growth a copy of all that was read (a FigureCase is large) into freshly mapped pages.
  const std::size_t room = [&] {
    RowCursor counted(conn, "SELECT count(*) FROM cases" + set.where, set.params);
    return counted.next() ? static_cast<std::size_t>(std::max<std::int64_t>(0, counted.integer(0))) : 0;
  }();
  data.cases.reserve(room);
  facts.cases.reserve(room);
  set.ids.reserve(room);
  set.position.reserve(room);
  RowCursor row(conn,
                "SELECT " + column_list(record) + " FROM cases" + set.where + " ORDER BY rowid",
                set.params);
  while (row.next()) {
    ++set.filtered;
    if (key && !search_matches(row, searched, *key)) continue;
    scratch.clear();
    append_record_values(row, 0, prefixes, scratch);
    CaseListing::Data::Case item;
    item.head = data.arena.add(scratch);
    read_order_keys(row, {STATUS, TARGET, UPDATED, LIMIT}, today, data.arena, item);
    FigureCase case_facts;
    case_facts.status = row_value(row, STATUS, &facts.text);
    case_facts.recover_target = row_value(row, TARGET, &facts.text);
    std::string_view id = data.arena.add(row.text(ID));
    set.position.emplace(id, static_cast<std::uint32_t>(data.cases.size()));
    set.ids.emplace_back(id);
    data.cases.push_back(item);
    facts.cases.push_back(case_facts);
  }

  // ---- the entries of the read cases, as record bytes ----
  const std::size_t count = data.cases.size();
  const std::size_t ledger = count > 0 ? ledger_cases(conn) : 0;
  std::vector<double> expense_sums(count, 0.0);
  std::vector<bool> any_expense(count, false);
  for (std::size_t k = 0; k < ENTRY_KINDS; ++k) {
    if (!query.entries) {
      data.entries[k].first.assign(count + 1, 0);
      continue;
    }
    const EntryKind& kind = KINDS[k];
    const TextPairs& columns = kind.columns();
    const std::vector<std::string> entry_prefixes = key_prefixes(columns);
    const int amount = column_of(columns, "amount") + 3;  // after case_id, rowid, order column
    std::vector<std::string_view> bytes;
    std::vector<FigureValue> amounts;
    EntryOrder order = read_entries(
        conn, set, ledger, kind.table, kind.order, column_list(columns),
        [&](const RowCursor& entry, std::uint32_t) {
          scratch.clear();
          append_record_values(entry, 3, entry_prefixes, scratch);
          scratch += '}';
          bytes.push_back(data.arena.add(scratch));
          if (k == PAYMENTS || k == EXPENSES) amounts.push_back(row_value(entry, amount, &facts.text));
        });
    CaseListing::Data::EntryList& list = data.entries[k];
    list.first = std::move(order.first);
    list.bytes.reserve(order.order.size());
    for (std::uint32_t i : order.order) list.bytes.push_back(bytes[i]);
    // The sums in the entries' order, as the record functions add them.
    for (std::size_t c = 0; c < count && (k == PAYMENTS || k == EXPENSES); ++c) {
      FigureCase& case_facts = facts.cases[c];
      if (k == PAYMENTS) case_facts.payments_begin = static_cast<std::uint32_t>(facts.payments.size());
      for (std::uint32_t e = list.first[c]; e < list.first[c + 1]; ++e) {
        const FigureValue& value = amounts[order.order[e]];
        if (k == PAYMENTS) {
          facts.payments.push_back({FigureValue(), value});
        } else {
          any_expense[c] = true;
          if (value.is_number()) expense_sums[c] += value.number();
        }
      }
      if (k == PAYMENTS) case_facts.payments_end = static_cast<std::uint32_t>(facts.payments.size());
    }
  }

  // ---- sums, rate, and the order of the list ----
  for (std::size_t i = 0; i < count; ++i) {
    CaseListing::Data::Case& item = data.cases[i];
    const FigureCase& case_facts = facts.cases[i];
    item.rate = recovery_rate(facts, case_facts).value_or(0.0);
    scratch.clear();
    scratch += ",\"paidSum\":";
    append_paid(scratch, facts, case_facts);
    scratch += ",\"rate\":";
    append_rate(scratch, facts, case_facts);
    scratch += ",\"expenseSum\":";
    if (any_expense[i]) {
      json_append_number(scratch, expense_sums[i]);
    } else {
      scratch += '0';
    }
    scratch += '}';
    item.tail = data.arena.add(scratch);
  }
  data.arrange(query.sort);
  return listing;
}

std::optional<std::vector<std::string>> Store::first_listed_ids(ReadSession& session,
                                                              const CaseQuery& query) const {
  // The rate needs every case's payments and a search every searched field; an id list is
  // short already; a long first part is read whole like the list (and stays within SQLite's
  // limit on parameters). Those are cut from the whole list instead.
  constexpr std::size_t LONGEST = 1000;
  if (!query.limit || *query.limit > LONGEST || query.sort == "rate" || query.ids ||
      search_key(query.q)) {
    return std::nullopt;
  }
  static const char* const KEYS[] = {"id", "status", "recoverTarget", "updatedAt", "limitDate"};
  static const TextPairs columns = record_columns_of(KEYS);
  const OrderColumns at{1, 2, 3, 4};
  const CaseSet set = filtered_cases(query);
  const Date today = local_today();
  CaseListing keys;
  CaseListing::Data& data = keys.data();
  std::vector<std::string_view> ids;
  RowCursor row(session.conn(),
                "SELECT " + column_list(columns) + " FROM cases" + set.where + " ORDER BY rowid",
                set.params);
  while (row.next()) {
    CaseListing::Data::Case item;
    read_order_keys(row, at, today, data.arena, item);
    ids.push_back(data.arena.add(row.text(0)));
    data.cases.push_back(item);
  }
  data.sort_order(query.sort);
  std::vector<std::string> first;
  for (std::size_t j = 0; j < data.order.size() && j < *query.limit; ++j) {
    first.emplace_back(ids[data.order[j]]);
  }
  return first;
}

FigureCases Store::read_figure_cases(ReadSession& session, const Scope& tenant_id) const {
  // The record keys the figures read and where they go.
  static const char* const KEYS[] = {
      "id",          "caseNo",      "insured", "type",    "status",     "owner",
      "lawyer",      "recoverTarget", "limitDate", "nextDate", "nextAction", "hearingDate",
      "court",       "courtCaseNo", "payDate", "filingDate", "createdAt"};
  static const TextPairs columns = record_columns_of(KEYS);
  static const std::vector<FigureValue FigureCase::*> fields = [] {
    std::vector<FigureValue FigureCase::*> out;
    for (const char* key : KEYS) out.push_back(figure_field(key));
    return out;
  }();
  Connection& conn = session.conn();
  CaseSet set;
  if (tenant_id) {
    set.where = " WHERE tenant_id = ?";
    set.params.push_back(*tenant_id);
  }
  FigureCases out;
  const std::size_t ledger = ledger_cases(conn);
  out.cases.reserve(ledger);  // an upper bound: no copies while the cases are read
  RowCursor row(conn, "SELECT " + column_list(columns) + " FROM cases" + set.where +
                          " ORDER BY rowid", set.params);
  while (row.next()) {
    ++set.filtered;
    FigureCase c;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      c.*fields[i] = row_value(row, static_cast<int>(i), &out.text);
    }
    std::string_view id = c.id.kind() == FigureValue::Kind::text ? c.id.text_value() : std::string_view();
    set.position.emplace(id, static_cast<std::uint32_t>(out.cases.size()));
    set.ids.emplace_back(id);
    out.cases.push_back(c);
  }
  if (out.cases.empty()) return out;

  // Payments {date, amount} and expense amounts, each case's oldest first.
  for (const bool payments : {true, false}) {
    std::vector<FigureEntry> entries;
    EntryOrder order = read_entries(
        conn, set, ledger, payments ? "payments" : "expenses", "date",
        payments ? "date, amount" : "amount", [&](const RowCursor& entry, std::uint32_t) {
          if (payments) {
            entries.push_back({row_value(entry, 3, &out.text), row_value(entry, 4, &out.text)});
          } else {
            entries.push_back({FigureValue(), row_value(entry, 3, &out.text)});
          }
        });
    std::vector<FigureEntry>& list = payments ? out.payments : out.expenses;
    list.reserve(order.order.size());
    for (std::size_t c = 0; c < out.cases.size(); ++c) {
      FigureCase& figure = out.cases[c];
      (payments ? figure.payments_begin : figure.expenses_begin) = static_cast<std::uint32_t>(list.size());
      for (std::uint32_t e = order.first[c]; e < order.first[c + 1]; ++e) {
        list.push_back(entries[order.order[e]]);
      }
      (payments ? figure.payments_end : figure.expenses_end) = static_cast<std::uint32_t>(list.size());
    }
  }
  sort_by_urgency(out, local_today());
  return out;
}

}  // namespace qelvan
