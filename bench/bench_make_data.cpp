// Generates a benchmark data directory: `bench_make_data DIR CASES [SEED]`.
//
// One institution "BENCH" with CASES cases of realistic Chinese text and about eight entries a
// case (payments, follow-ups, expenses, attachment records), written straight into SQLite in
// one transaction, plus the account `bench` (password `bench-password`, handler of BENCH) and
// the first-run accounts, so that a later start has nothing to seed. The same SEED gives the
// same data. Prints one line of JSON: the cases, entries, the common and the rare search word.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/platform/config.hpp"
#include "app/platform/db.hpp"
#include "app/rules/records.hpp"
#include "app/store/seed.hpp"
#include "app/store/store.hpp"

namespace {

using Rng = std::mt19937_64;

// The word pools below are drawn from through pick, so names, places and texts recur across cases.
const std::vector<std::string> SURNAMES = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴",
                                           "周", "徐", "孙", "马", "朱", "胡", "郭", "何", "高",
                                           "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩"};
const std::vector<std::string> GIVEN = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊",
                                        "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超",
                                        "秀兰", "霞", "平", "刚", "桂英", "建华", "志强", "海燕"};
const std::vector<std::string> CITIES = {"上海", "北京", "广州", "深圳", "杭州", "南京", "苏州",
                                         "成都", "武汉", "天津", "重庆", "西安", "宁波", "青岛"};
const std::vector<std::string> DISTRICTS = {"浦东新区", "朝阳区", "天河区", "南山区", "西湖区",
                                            "鼓楼区",   "姑苏区", "武侯区", "江汉区", "和平区",
                                            "渝中区",   "雁塔区", "鄞州区", "市南区"};
const std::vector<std::string> TRADES = {"物流", "建材", "机械", "贸易", "电子", "化工", "运输",
                                         "食品", "纺织", "汽车租赁", "仓储", "装饰工程"};
const std::vector<std::string> COMPANY_WORDS = {"恒通", "宏达", "鑫源", "华信", "永盛", "联创",
                                                "佳诚", "中运", "顺丰达", "安泰", "锦程", "德兴"};
const std::vector<std::string> FIRMS = {"金杜", "君合", "中伦", "大成", "汉坤", "国浩", "天元", "通力"};
const std::vector<std::string> ACTIONS = {"电话催收并确认还款计划", "申请财产保全",
                                          "提交强制执行申请", "与对方代理人沟通调解方案",
                                          "补充证据材料", "查询被执行人财产线索", "出庭应诉",
                                          "督促对方履行判决"};
const std::vector<std::string> FOLLOW_TEXTS = {
    "与被告电话沟通，对方表示资金紧张，同意分期偿还，首期款预计月底前到账。",
    "前往法院递交起诉材料，立案庭已受理，等待缴费通知及案号。",
    "对方律师来函，提出按百分之六十比例和解，已转交公司审核，暂未答复。",
    "查询到被执行人名下车辆一辆、银行账户两个，已向法院申请查封冻结。",
    "参加庭前调解，双方就赔偿金额差距较大，调解未果，法院另行排期开庭。",
    "收到判决书，支持我方全部诉讼请求，上诉期满后将申请强制执行。",
    "被告公司已停业，法定代表人失联，拟申请追加股东为被执行人。",
    "与执行法官沟通，划扣款项已到法院账户，预计两周内转付至我司。"};
// The empty entries here, and in MEMOS and ASSET_CLUES, leave that field blank for some rows.
const std::vector<std::string> NOTES = {"首期回款", "第二期", "执行款转付", "和解款", "",
                                        "分期款", "保全解封后到账", "对方主动支付"};
const std::vector<std::string> MEMOS = {
    "车辆追尾事故，三者车辆全责，已赔付车损及施救费用。",
    "仓库火灾，经鉴定系相邻厂房电气线路老化引起，向其追偿。",
    "货物运输途中倾覆，承运人未尽安全义务，按合同约定追偿。",
    "", "被保险人已出具权益转让书，证据链完整。",
    "对方有一定偿付能力，建议优先调解。"};
const std::vector<std::string> ASSET_CLUES = {"名下房产一处（已抵押）", "银行存款约二十万元",
                                              "营运车辆三辆", "", "应收账款若干", "股权质押中"};
const std::vector<std::string> FILE_NAMES = {"起诉状.pdf", "判决书.pdf", "权益转让书.jpg",
                                             "事故认定书.pdf", "赔付凭证.xlsx", "执行裁定书.pdf"};
// Each entry is indexed in step with FILE_NAMES, so the same index gives a name and its matching
// type.
const std::vector<std::string> MIMES = {"application/pdf", "application/pdf", "image/jpeg",
                                        "application/pdf",
                                        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                        "application/pdf"};

template <class T>
const T& pick(Rng& rng, const std::vector<T>& items) {
  // The items list must not be empty, since its size is the divisor.
  return items[rng() % items.size()];
}

// Both bounds are inclusive, and high must not be below low. For example, between(rng, 8, 19)
// yields one of 12 hours.
int between(Rng& rng, int low, int high) { return low + static_cast<int>(rng() % (high - low + 1)); }

std::string person(Rng& rng) { return pick(rng, SURNAMES) + pick(rng, GIVEN); }

std::string company(Rng& rng) {
  return pick(rng, CITIES) + pick(rng, COMPANY_WORDS) + pick(rng, TRADES) + "有限公司";
}

std::string digits(Rng& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + rng() % 10);
  return out;
}

// Appends 12 random hex digits to the prefix, so "c_" gives a 14-character id.
std::string hex_id(Rng& rng, const char* prefix) {
  static const char* HEX = "0123456789abcdef";
  std::string out = prefix;
  for (int i = 0; i < 12; ++i) out += HEX[rng() % 16];
  return out;
}

// A date `offset` days from 2025-06-15, as YYYY-MM-DD.
std::string date_at(int offset) {
  using namespace std::chrono;
  // Offsets count in days from that date. For example, -60 gives 2025-04-16 and 0 gives
  // 2025-06-15.
  sys_days day = sys_days{year{2025} / 6 / 15} + days{offset};
  year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::string time_at(Rng& rng, int offset) {
  char buffer[16];
  // Hours fall between 08 and 19, as in an office day.
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", between(rng, 8, 19), between(rng, 0, 59),
                between(rng, 0, 59));
  return date_at(offset) + buffer;
}

double money(Rng& rng, int low, int high) {
  // Whole yuan most of the time, cents now and then, as a ledger has them.
  double yuan = between(rng, low, high);
  // One draw in three adds 0.01 to 0.99. A value of 3000 can therefore become 3000.47.
  if (rng() % 3 == 0) yuan += between(rng, 1, 99) / 100.0;
  return yuan;
}

// Wraps one prepared INSERT that is reused for every row. Each bind takes the next placeholder, so
// the calls must follow the column order of the SQL. run() executes the row, resets the statement
// and restarts the numbering for the next row.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert& text(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries passed within a chain stay
    // valid.
    sqlite3_bind_text(stmt_, ++slot_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& number(double value) {
    sqlite3_bind_double(stmt_, ++slot_, value);
    return *this;
  }
  Insert& integer(long long value) {
    sqlite3_bind_int64(stmt_, ++slot_, value);
    return *this;
  }
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) fail();
    sqlite3_reset(stmt_);
    slot_ = 0;
  }

 private:
  // Any prepare or step error ends the whole process before the transaction reaches its commit.
  [[noreturn]] void fail() {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
    std::exit(1);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int slot_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace qelvan;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR CASES [SEED]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  // Without a SEED a fixed default seed is used, so runs that give none also produce identical
  // data.
  Rng rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20250615);
  ::setenv(INITIAL_PASSWORD_ENV, "bench-initial-password", 1);

  Layout layout = ensure_layout(dir);
  auto conn = connect(layout.db);
  init_db(*conn);
  std::string tenant;
  {
    Store store(conn);
    tenant = store.create_tenant("BENCH", "基准测试保险公司上海分公司")["id"];
    store.create_user("bench", "bench-password", "handler", tenant, "基准测试");
  }

  sqlite3* db = conn->handle();
  long long entries = 0;
  std::string rare;
  {
    // All generated rows are written inside this one transaction and become visible together at
    // the commit below.
    WriteTransaction tx(*conn);
    Insert add_case(db,
                    "INSERT INTO cases(id, tenant_id, case_no, claim_no, insured, insured_phone, "
                    "type, accident_date, pay_date, paid_amount, recover_target, limit_date, "
                    "defendant, defendant_phone, court, court_case_no, filing_date, hearing_date, "
                    "exec_case_no, status, lawyer, owner, next_action, next_date, asset_clue, memo, "
                    "created_at, updated_at, created_by) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
                    "?,?,?,?,?,?,?,?,?,?,?)");
    Insert add_payment(db,
                       "INSERT INTO payments(id, tenant_id, case_id, date, amount, method, note, "
                       "created_at, created_by) VALUES(?,?,?,?,?,?,?,?,?)");
    Insert add_follow(db,
                      "INSERT INTO follow_ups(id, tenant_id, case_id, date, way, content, "
                      "next_plan, operator, created_at) VALUES(?,?,?,?,?,?,?,?,?)");
    Insert add_expense(db,
                       "INSERT INTO expenses(id, tenant_id, case_id, date, type, amount, note, "
                       "created_at, created_by) VALUES(?,?,?,?,?,?,?,?,?)");
    Insert add_attachment(db,
                          "INSERT INTO attachments(id, tenant_id, case_id, filename, stored_path, "
                          "size, mime, uploaded_at, uploaded_by) VALUES(?,?,?,?,?,?,?,?,?)");
    // The cases share small pools of 12 owners and 20 lawyers, so these names repeat the way they
    // would in a real office.
    std::vector<std::string> owners, lawyers;
    for (int i = 0; i < 12; ++i) owners.push_back(person(rng));
    for (int i = 0; i < 20; ++i) lawyers.push_back(pick(rng, FIRMS) + "律师事务所 " + person(rng));

    for (int n = 0; n < count; ++n) {
      std::string id = hex_id(rng, "c_");
      int year = between(rng, 2021, 2025);
      char case_no[32];
      // The running index makes every case number unique. For example, n = 0 in year 2023 gives
      // ZC-2023-000001.
      std::snprintf(case_no, sizeof case_no, "ZC-%d-%06d", year, n + 1);
      // The middle case's number is the rare search word. With CASES = 1000 it is the case
      // numbered 000501, and it matches one case.
      if (n == count / 2) rare = case_no;
      // Days count back from the reference date. An accident falls 60 to 1400 days before it,
      // payment 10 to 60 days after the accident, and filing 30 to 200 days after payment.
      int accident = between(rng, -1400, -60);
      int pay = accident + between(rng, 10, 60);
      int filing = pay + between(rng, 30, 200);
      // One case in five is closed. Of those, three in four take the first status and one in four
      // the second.
      bool closed = rng() % 5 == 0;
      std::string status = closed ? (rng() % 4 ? "已结案" : "已终止")
                                  : STATUSES[rng() % (STATUSES.size() - 2)];
      double target = money(rng, 3000, 1800000);
      int created = pay + between(rng, 1, 20);
      // Capping at 0 keeps this date and the entry dates below from passing the reference day.
      int updated = std::min(0, created + between(rng, 0, 400));
      std::string owner = pick(rng, owners);
      std::string court = pick(rng, CITIES) + "市" + pick(rng, DISTRICTS) + "人民法院";
      bool company_defendant = rng() % 2 == 0;
      // The 29 calls in this chain map one to one onto the 29 columns above. paid_amount is the
      // target plus 0 to 50000, so it is never below recover_target. limit_date is three years
      // after the accident less up to 1300 days.
      add_case.text(id)
          .text(tenant)
          .text(case_no)
          .text("CLM" + std::to_string(year) + digits(rng, 10))
          .text(company(rng))
          .text("1" + digits(rng, 10))
          .text(TYPES[rng() % TYPES.size()])
          .text(date_at(accident))
          .text(date_at(pay))
          .number(target + money(rng, 0, 50000))
          .number(target)
          .text(date_at(accident + 3 * 365 - between(rng, 0, 1300)))
          .text(company_defendant ? company(rng) : person(rng))
          .text(rng() % 3 ? "1" + digits(rng, 10) : "")
          .text(court)
          .text(status == "待立案" ? "" : "（" + std::to_string(year) + "）沪0115民初" + digits(rng, 5) + "号")
          .text(status == "待立案" ? "" : date_at(filing))
          .text(rng() % 3 ? "" : date_at(between(rng, -30, 60)))
          .text(status == "执行中" ? "（" + std::to_string(year) + "）沪0115执" + digits(rng, 4) + "号" : "")
          .text(status)
          .text(pick(rng, lawyers))
          .text(owner)
          .text(pick(rng, ACTIONS))
          .text(rng() % 2 ? date_at(between(rng, -20, 30)) : "")
          .text(pick(rng, ASSET_CLUES))
          .text(pick(rng, MEMOS))
          .text(time_at(rng, created))
          .text(time_at(rng, updated))
          .text(owner)
          .run();

      // Each case gets 1 to 15 entries, about 2 + 3 + 1.5 + 1.5 = 8 on average.
      int payments = between(rng, 0, 4), follows = between(rng, 1, 5);
      int expenses = between(rng, 0, 3), attachments = between(rng, 0, 3);
      for (int i = 0; i < payments; ++i) {
        int day = std::min(0, filing + between(rng, 0, 500));
        // Amounts run from 500 up to a third of the target plus 500. A target of 30000 gives 500
        // to 10500.
        add_payment.text(hex_id(rng, "p_")).text(tenant).text(id).text(date_at(day))
            .number(money(rng, 500, static_cast<int>(target / 3) + 500))
            .text(PAY_METHODS[rng() % PAY_METHODS.size()]).text(pick(rng, NOTES))
            .text(time_at(rng, day)).text(owner).run();
      }
      for (int i = 0; i < follows; ++i) {
        int day = std::min(0, pay + between(rng, 0, 700));
        add_follow.text(hex_id(rng, "f_")).text(tenant).text(id).text(date_at(day))
            .text(FOLLOW_WAYS[rng() % FOLLOW_WAYS.size()]).text(pick(rng, FOLLOW_TEXTS))
            .text(rng() % 2 ? pick(rng, ACTIONS) : "").text(owner).text(time_at(rng, day)).run();
      }
      for (int i = 0; i < expenses; ++i) {
        int day = std::min(0, filing + between(rng, 0, 300));
        add_expense.text(hex_id(rng, "e_")).text(tenant).text(id).text(date_at(day))
            .text(EXPENSE_TYPES[rng() % EXPENSE_TYPES.size()]).number(money(rng, 100, 30000))
            .text(rng() % 2 ? "已报销" : "").text(time_at(rng, day)).text(owner).run();
      }
      for (int i = 0; i < attachments; ++i) {
        // A single index picks both the file name and its MIME type.
        std::size_t file = rng() % FILE_NAMES.size();
        std::string attachment_id = hex_id(rng, "at_");
        // Only the record is written. The stored path has the form tenant/case/attachment id, and
        // the size is between 20000 and 8000000 bytes, but no file is created.
        add_attachment.text(attachment_id).text(tenant).text(id).text(FILE_NAMES[file])
            .text(tenant + "/" + id + "/" + attachment_id).integer(between(rng, 20000, 8000000))
            .text(MIMES[file]).text(time_at(rng, std::min(0, filing + between(rng, 0, 300))))
            .text(owner).run();
      }
      entries += payments + follows + expenses + attachments;
    }
    tx.commit();
  }
  // The first-run accounts now, so that a start of the program has nothing left to seed.
  bootstrap(conn, layout.root);
  // TRUNCATE copies the write-ahead log into the database file and empties the log, so the data
  // sits in the main file.
  conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The common word is a trade from TRADES that appears in roughly one company name in twelve.
  std::printf("{\"cases\": %d, \"entries\": %lld, \"common\": \"物流\", \"rare\": \"%s\"}\n", count,
              entries, rare.c_str());
  return 0;
}
