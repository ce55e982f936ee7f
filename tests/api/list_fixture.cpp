/*
 * Fills an SQLite connection with a deterministic ledger of two institutions, 270 cases and their
 * payments, follow-ups, expenses and attachments, each field drawn from ordinary values or
 * deliberately odd ones. Every random choice comes from one generator seeded with 42 and drawn in
 * a fixed order, so the same schema always receives the same rows. Cases are inserted first.
 * Entries are gathered into a list, shuffled with the same generator and then inserted, so row
 * order says nothing about dates or cases. Values a bound parameter cannot carry (infinities,
 * blobs) are written as placeholders and then replaced by SQL literals once the row exists.
 */
#include "list_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "app/platform/db.hpp"
#include "app/rules/records.hpp"

namespace qelvan::api::testing {
namespace {

using Rng = std::mt19937_64;
using nlohmann::ordered_json;

// Odd texts: every escape, scripts with letter case, bytes that are not UTF-8, null-like words.
const std::vector<std::string> ODD_TEXTS = {
    "他说\"尽快\"还款",
    "C:\\案件\\材料",
    "a\\\"b",
    "line1\nline2",
    "tab\there",
    std::string("\x01\x02\x1f", 3),
    "\b\f\r",
    "\x7f" "DEL",
    std::string("nul\0byte", 8),
    "\xff\xfe",
    "abc\xe4\xb8",
    "\xc0\xaf",
    "\xed\xa0\x80 surrogate",
    "中\x80文",
    "\xf0\x9f\x98",
    "\xe4\xb8\xad\xe4",
    "😀 表情",
    "\u2028分隔\u2029",
    "ABC Logistics Ltd",
    "ＡＢＣ物流",
    "ΑΒΓ保险",
    "ЖУК и Ко",
    "ÄÖÜ Café",
    "",
    " ",
    "null",
    "None",
    "0",
    "undefined",
    "NaN",
    "<script>alert('x')</script>",
    "/ 斜杠 / 和 \\u0041",
};

const std::vector<std::string> INSUREDS = {"上海恒通物流有限公司", "北京宏达建材有限公司",
                                           "广州鑫源物流有限公司", "深圳华信电子有限公司",
                                           "杭州永盛贸易有限公司", "abc logistics",
                                           "ABC Logistics Ltd",  "ＡＢＣ物流"};
const std::vector<std::string> PEOPLE = {"张伟", "王芳", "李娜", "刘强", "陈静", "杨磊", "黄勇"};
const std::vector<std::string> COURTS = {"上海市浦东新区人民法院", "北京市朝阳区人民法院",
                                         "广州海事法院", "深圳市南山区人民法院"};
const std::vector<std::string> LAWYERS = {"金杜律师事务所 王律师", "君合律师事务所 李律师",
                                          "中伦律师事务所 赵律师"};
const std::vector<std::string> FOLLOW_TEXTS = {
    "与被告电话沟通，对方表示资金紧张，同意分期偿还。",
    "前往法院递交起诉材料，立案庭已受理。",
    "查询到被执行人名下车辆一辆，已申请查封。",
};

// Uniform-ish choice by modulo of the 64-bit draw; `items` must not be empty or the modulo divides
// by zero.
template <class T>
const T& pick(Rng& rng, const std::vector<T>& items) {
  return items[rng() % items.size()];
}

// Mostly ordinary text from `usual`, now and then an odd one, sometimes NULL.
ordered_json text_or_odd(Rng& rng, const std::vector<std::string>& usual, bool nullable = true) {
  // Rolls 0–5 give usual text (60%), 6–8 an odd text (30%), and 9 gives null (10%); with
  // `nullable` false, roll 9 also falls to an odd text, making that 40%.
  unsigned roll = rng() % 10;
  if (roll < 6) return pick(rng, usual);
  if (roll < 9 || !nullable) return pick(rng, ODD_TEXTS);
  return nullptr;
}

// Day `offset` days from 2025-06-15 as YYYY-MM-DD; for example, -4 gives 2025-06-11 and -119 gives
// 2025-02-16, since February 2025 has 28 days.
std::string date_at(int offset) {
  using namespace std::chrono;
  year_month_day day{sys_days{year{2025} / 6 / 15} + days{offset}};
  // Ten characters plus the terminator fit easily in 16 bytes for four-digit years.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buffer;
}

// Dates as stored: ISO days near "today", other accepted forms, unreadable text, null.
ordered_json stored_date(Rng& rng) {
  // Fourteen buckets: cases 0–6 each give one malformed or unusual form, case 7 a timestamp within
  // four days of the fixture day, and the six default buckets an ISO day within 100 days of it.
  switch (rng() % 14) {
    case 0:
      return "";
    case 1:
      return nullptr;
    case 2:
      return "20250701";
    case 3:
      return "2025-W27-3";
    case 4:
      return "2025-13-45";
    case 5:
      return pick(rng, ODD_TEXTS);
    case 6:
      return 20250620;  // an integer into a TEXT column: stored as text
    case 7:
      return date_at(static_cast<int>(rng() % 9) - 4) + "T09:30:00";
    default:
      return date_at(static_cast<int>(rng() % 200) - 100);
  }
}

// Amounts as stored: whole, fractional, zero, negative, tiny, huge, text (numeric and not).
// "inf" is set afterwards with a literal SQLite turns into infinity.
ordered_json stored_amount(Rng& rng) {
  // 100000.0 appears twice, so it is drawn about twice as often as the others; the nullptr entry
  // is replaced by each caller with a fallback, because the columns are NOT NULL or a fallback is
  // wanted.
  static const std::vector<ordered_json> AMOUNTS = {
      100000.0, 386000,    1234.56, 7900, 525,      0,         -5,     1e-7,   1e21,
      1.5e300,  0.1 + 0.2, 2e15,    1e16, 99.99,    123456.789, 5e-324, 3.0,    100000.0,
      "abc",    "",        "12.5",  " 7 ", "7 元",  "1e3x",    nullptr, 57.331482348383346,
      476.43045201310167, 2492.6916892774598, 0.000123, 65536, "inf"};
  return pick(rng, AMOUNTS);
}

void run(Connection& conn, const std::string& sql, const SqlParams& params) {
  conn.execute(sql, params);
}

// Values SQLite can hold but a bound parameter cannot give: blobs and infinities.
void set_literal(Connection& conn, const char* table, const char* column, const std::string& id,
                 const char* literal) {
  // Table, column and literal are pasted into the SQL text and only the id is bound, so callers
  // pass fixed literals from this file.
  conn.execute(std::string("UPDATE ") + table + " SET " + column + " = " + literal +
                   " WHERE id = ?",
               {id});
}

// Amount parameters: "inf" is written as 0 first and replaced by infinity afterwards.
ordered_json amount_param(const ordered_json& amount) {
  // The placeholder 0 keeps the insert valid; the caller checks the original value for "inf"
  // afterwards to run the update.
  return amount == "inf" ? ordered_json(0) : amount;
}

}  // namespace

void write_list_fixture(Connection& conn) {
  // The fixed seed, together with the left-to-right evaluation of braced initialiser lists below,
  // makes every draw land on the same field each run.
  Rng rng(42);
  // All inserts and literal updates happen in one transaction, committed only at the end.
  WriteTransaction tx(conn);
  // Each institution's code is its id, and its name prefixes the id with a fixed word.
  for (const char* tenant : {LIST_FIXTURE_TENANT_A, LIST_FIXTURE_TENANT_B}) {
    run(conn,
        "INSERT INTO tenants(id, code, name, created_at, updated_at) VALUES(?, ?, ?, "
        "'2025-01-01T00:00:00', '2025-01-01T00:00:00')",
        {tenant, tenant, std::string("机构") + tenant});
  }

  struct Entry {
    std::string table;
    std::string id;
    SqlParams params;
    bool infinite_amount = false;
  };
  std::vector<Entry> entries;
  // Cases 0–239 belong to institution A and 240–269 to B, so A's lists are much longer than B's.
  const int cases = 270;
  for (int i = 0; i < cases; ++i) {
    const char* tenant = i < 240 ? LIST_FIXTURE_TENANT_A : LIST_FIXTURE_TENANT_B;
    char id[32], case_no[32], created[32];
    // Zero-padded ids and numbers, for example case 7 becomes c_fx0007 and FX-0007, which is one
    // of the search texts.
    std::snprintf(id, sizeof id, "c_fx%04d", i);
    std::snprintf(case_no, sizeof case_no, "FX-%04d", i);
    // Created times cycle over months 1–5 and days 1–28; for example, i = 30 gives
    // 2025-01-03T06:30:00.
    std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00", 1 + i % 5, 1 + i % 28,
                  i % 24, i % 60);
    // Unary minus binds before %, so the offset lies in (-300, 0]; for example, i = 1 gives -7919
    // % 300 = -119, which is 2025-02-16T08:00:00. Every fifth case shares one timestamp, so
    // sorting by update time has ties.
    ordered_json updated = i % 5 == 0   ? ordered_json("2025-06-01T12:00:00")  // ties
                           : i % 29 == 0 ? ordered_json("")
                           : i % 31 == 0 ? ordered_json("zzz")
                                         : ordered_json(date_at(-(i * 7919) % 300) + "T08:00:00");
    std::string number = case_no;
    // Case 0 matches every `i % n == 0` branch, so it carries every oddity at once (odd number,
    // trailing-space status, null type, blob memo, negative infinity).
    if (i % 23 == 0) number += " " + pick(rng, ODD_TEXTS);
    // Multiples of 38 get a status text with a trailing space, other multiples of 19 get
    // "unknown", and multiples of 41 get an empty status; only the remaining cases draw a real
    // status.
    ordered_json status = i % 19 == 0   ? ordered_json(i % 38 == 0 ? "已结案 " : "unknown")
                          : i % 41 == 0 ? ordered_json("")
                                        : ordered_json(STATUSES[rng() % STATUSES.size()]);
    // Every 13th case has a null type; the others cycle through TYPES by index, not by draw.
    ordered_json type = i % 13 == 0 ? ordered_json(nullptr) : ordered_json(TYPES[i % TYPES.size()]);
    // Case 7 is pinned to a target of 7900 and, below, one payment of 525, so its recovery ratio
    // 525/7900 is known in advance.
    ordered_json target = i == 7 ? ordered_json(7900) : stored_amount(rng);
    if (target.is_null()) target = 0;  // NOT NULL column
    ordered_json paid = stored_amount(rng);
    if (paid.is_null()) paid = 0;
    // Twenty-nine placeholders match the 29 columns in order; each `text_or_odd` and `stored_date`
    // call consumes draws, so reordering arguments changes the whole fixture.
    run(conn,
        "INSERT INTO cases(id, tenant_id, case_no, claim_no, insured, insured_phone, type, "
        "accident_date, pay_date, paid_amount, recover_target, limit_date, defendant, "
        "defendant_phone, court, court_case_no, filing_date, hearing_date, exec_case_no, "
        "status, lawyer, owner, next_action, next_date, asset_clue, memo, created_at, "
        "updated_at, created_by) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {id,
         tenant,
         number,
         i % 11 == 0 ? ordered_json(nullptr) : ordered_json("CL-" + std::to_string(i)),
         text_or_odd(rng, INSUREDS, false),
         i % 3 ? ordered_json("1380000" + std::to_string(1000 + i)) : text_or_odd(rng, PEOPLE),
         type,
         stored_date(rng),
         stored_date(rng),
         amount_param(paid),
         amount_param(target),
         stored_date(rng),
         text_or_odd(rng, PEOPLE),
         text_or_odd(rng, {"13912345678", "021-5555 1234"}),
         text_or_odd(rng, COURTS),
         text_or_odd(rng, {"（2025）沪0115民初12345号", "（2024）京0105民初888号"}),
         stored_date(rng),
         stored_date(rng),
         text_or_odd(rng, {"（2025）沪0115执1234号"}),
         status,
         text_or_odd(rng, LAWYERS),
         text_or_odd(rng, PEOPLE),
         text_or_odd(rng, {"电话催收", "申请财产保全", "提交强制执行申请"}),
         stored_date(rng),
         text_or_odd(rng, {"名下房产一处", "银行存款约二十万元"}),
         text_or_odd(rng, FOLLOW_TEXTS),
         created,
         updated,
         text_or_odd(rng, PEOPLE)});
    // These updates need the row to exist already, because set_literal finds it by id.
    if (paid == "inf") set_literal(conn, "cases", "paid_amount", id, "1e999");
    if (target == "inf") set_literal(conn, "cases", "recover_target", id, "1e999");
    // Every 37th case's memo becomes a blob literal instead of text.
    if (i % 37 == 0) set_literal(conn, "cases", "memo", id, "X'e4b8ade69687ff00'");
    // Runs after the "inf" update, so for multiples of 43 the paid amount ends as negative
    // infinity whatever was drawn.
    if (i % 43 == 0) set_literal(conn, "cases", "paid_amount", id, "-1e999");

    // Entries are written after all cases, in an order unrelated to their dates.
    int payments = i == 7 ? 1 : i % 6;
    for (int k = 0; k < payments; ++k) {
      std::string entry_id = "p_fx" + std::to_string(i) + "_" + std::to_string(k);
      // The null fallback is 1 here and 2 for expenses.
      ordered_json amount = i == 7 ? ordered_json(525) : stored_amount(rng);
      if (amount.is_null()) amount = 1;
      // Two payments of a case share a date now and then: the insertion order decides.
      ordered_json date = k == 1 && i % 4 == 0 ? ordered_json(date_at(-10)) : stored_date(rng);
      if (date.is_null()) date = "";
      // Params follow the column order of the payments insert below; the infinity flag travels
      // with the entry because the update must follow its shuffled insert.
      entries.push_back({"payments", entry_id,
                         {entry_id, tenant, id, date, amount_param(amount),
                          text_or_odd(rng, PAY_METHODS), text_or_odd(rng, FOLLOW_TEXTS),
                          "2025-06-01T00:00:00", "fixture"},
                         amount == "inf"});
    }
    // Follow-up counts are (i*7) % 5; for example, case 1 gets two, and a null date falls back to
    // 2025-06-12.
    for (int k = 0; k < (i * 7) % 5; ++k) {
      std::string entry_id = "f_fx" + std::to_string(i) + "_" + std::to_string(k);
      ordered_json date = stored_date(rng);
      if (date.is_null()) date = date_at(-3);
      entries.push_back({"follow_ups", entry_id,
                         {entry_id, tenant, id, date, text_or_odd(rng, FOLLOW_WAYS),
                          text_or_odd(rng, FOLLOW_TEXTS, false), text_or_odd(rng, FOLLOW_TEXTS),
                          text_or_odd(rng, PEOPLE), "2025-06-01T00:00:00"}});
    }
    // Expense counts are (i*3) % 4; for example, case 1 gets three, and null dates fall back to
    // 2025-06-10.
    for (int k = 0; k < (i * 3) % 4; ++k) {
      std::string entry_id = "e_fx" + std::to_string(i) + "_" + std::to_string(k);
      ordered_json amount = stored_amount(rng);
      if (amount.is_null()) amount = 2;
      ordered_json date = stored_date(rng);
      if (date.is_null()) date = date_at(-5);
      entries.push_back({"expenses", entry_id,
                         {entry_id, tenant, id, date, text_or_odd(rng, EXPENSE_TYPES, false),
                          amount_param(amount), text_or_odd(rng, ODD_TEXTS),
                          "2025-06-01T00:00:00", "fixture"},
                         amount == "inf"});
    }
    // Attachment counts are i % 3, with the stored path derived from the entry id.
    for (int k = 0; k < i % 3; ++k) {
      std::string entry_id = "at_fx" + std::to_string(i) + "_" + std::to_string(k);
      // Sizes include zero, a fractional number, a negative number and text, so the attachment
      // sizes in the lists are not always whole numbers.
      static const std::vector<ordered_json> SIZES = {0, 1024, 52428800, "big", 1.5, -1};
      ordered_json uploaded = stored_date(rng);
      if (uploaded.is_null()) uploaded = "2025-06-02T00:00:00";
      entries.push_back({"attachments", entry_id,
                         {entry_id, tenant, id, text_or_odd(rng, {"判决书.pdf", "起诉状.docx"}, false),
                          "files/" + entry_id, pick(rng, SIZES),
                          text_or_odd(rng, {"application/pdf", "image/jpeg"}), uploaded,
                          text_or_odd(rng, PEOPLE)}});
    }
  }

  // The same generator keeps the shuffled order fixed for a given seed and draw count.
  std::shuffle(entries.begin(), entries.end(), rng);
  // Any table name other than the first three is inserted as an attachment.
  for (const Entry& entry : entries) {
    if (entry.table == "payments") {
      run(conn,
          "INSERT INTO payments(id, tenant_id, case_id, date, amount, method, note, created_at, "
          "created_by) VALUES(?,?,?,?,?,?,?,?,?)",
          entry.params);
    } else if (entry.table == "follow_ups") {
      run(conn,
          "INSERT INTO follow_ups(id, tenant_id, case_id, date, way, content, next_plan, "
          "operator, created_at) VALUES(?,?,?,?,?,?,?,?,?)",
          entry.params);
    } else if (entry.table == "expenses") {
      run(conn,
          "INSERT INTO expenses(id, tenant_id, case_id, date, type, amount, note, created_at, "
          "created_by) VALUES(?,?,?,?,?,?,?,?,?)",
          entry.params);
    } else {
      run(conn,
          "INSERT INTO attachments(id, tenant_id, case_id, filename, stored_path, size, mime, "
          "uploaded_at, uploaded_by) VALUES(?,?,?,?,?,?,?,?,?)",
          entry.params);
    }
    // The placeholder 0 written by amount_param is replaced only after the entry's row exists.
    if (entry.infinite_amount) set_literal(conn, entry.table.c_str(), "amount", entry.id, "1e999");
  }
  tx.commit();
}

// The order matters to callers that count comparisons: 18 texts here, plus the empty search they
// add.
std::vector<std::string> list_fixture_searches() {
  return {"物流",     "张伟",     "FX-0007", "abc",  "ＡＢＣ", "ａｂｃ", "αβγ",
          "жук",      "äöü café", "\"尽快\"", "  ",   " 张伟 ", "FX-0003 CL-3",
          "不存在的词", "\\",       "null",    "法院", "x"};
}

}  // namespace qelvan::api::testing
