/*
 * Seeds a database in a fixed order under the store's write lock: platform administrator, default
 * institution, demonstration accounts, then demonstration cases and their entries. InitialPassword
 * supplies one shared password to every account creation and decides lazily between the
 * environment value and a generated file, which is written only when the first account actually
 * needs it. Each step records what it created in the BootstrapSummary, whose rendered text goes
 * into the audit row and which the caller receives inside BootstrapResult.
 */
#include "app/store/seed.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/rules/alerts.hpp"
#include "app/platform/files.hpp"
#include "app/platform/owner_only_file.hpp"
#include "app/platform/security.hpp"
#include "app/store/store.hpp"
#include "guard/environment.hpp"
#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan {
namespace {

// ---- the demonstration people and companies --------------------------------------------------

constexpr const char* HANDLER_A = "陈志远";  // behind the account user1
constexpr const char* HANDLER_B = "林晓雯";  // behind the account user2
constexpr const char* HANDLER_C = "赵国栋";  // a handler without an account
constexpr const char* LAWYER_A = "周明辉";
constexpr const char* LAWYER_B = "吴婷";
constexpr const char* LAWYER_C = "郑宏斌";
constexpr const char* TENANT_CONTACT = "王建国";
constexpr const char* TENANT_PHONE = "13800000000";
// Recorded as the creator of the seeded cases, payments and expenses; follow-ups take no creator.
constexpr const char* SEED_CREATOR = "seed";

struct DemoAccount {
  const char* username;
  const char* role;
  // A std::string because the handler display names are built by concatenation.
  std::string display_name;
};

std::vector<DemoAccount> demo_accounts() {
  return {{"manager", "tenant_admin", "机构管理员"},
          {"user1", "handler", std::string("经办人-") + HANDLER_A},
          {"user2", "handler", std::string("经办人-") + HANDLER_B}};
}

// Dates come from _d at call time, so _d(-320) is 320 days before today and _d(85) is 85 days
// ahead; some cases leave out the hearing, filing or next-action fields.
std::vector<Json> demo_cases() {
  return {
      {{"caseNo", "ZC-2026-018"}, {"claimNo", "9000123456"}, {"insured", "广州顺达物流有限公司"},
       {"type", "货运险"}, {"payDate", _d(-320)}, {"paidAmount", 386000.0},
       {"recoverTarget", 386000.0}, {"limitDate", _d(85)}, {"defendant", "佛山宏运运输有限公司"},
       {"court", "广州海事法院"}, {"courtCaseNo", "(2026)粤72民初321号"}, {"filingDate", _d(-152)},
       {"hearingDate", _d(7)}, {"status", "审理中"}, {"lawyer", LAWYER_A}, {"owner", HANDLER_A},
       {"nextAction", "提交货损鉴定报告及运费凭证"}, {"nextDate", _d(-5)},
       {"memo", "被告主张货物自身包装缺陷，需补充装箱照片与第三方鉴定意见，争议焦点为承运人免责事由是否成立。"}},
      {{"caseNo", "ZC-2026-017"}, {"claimNo", "9000123708"}, {"insured", "刘海波"}, {"type", "车险"},
       {"payDate", _d(-118)}, {"paidAmount", 128000.0}, {"recoverTarget", 96000.0},
       {"limitDate", _d(210)}, {"defendant", "张伟强"}, {"court", "深圳市南山区人民法院"},
       {"courtCaseNo", "(2026)粤0305民初8842号"}, {"filingDate", _d(-46)}, {"hearingDate", _d(1)},
       {"status", "已立案"}, {"lawyer", LAWYER_B}, {"owner", HANDLER_B},
       {"nextAction", "开庭前核对证据清单原件"}, {"nextDate", _d(0)},
       {"memo", "对方全责已由交警认定，标的车损评估报告已归档，关注被告是否到庭。"}},
      {{"caseNo", "ZC-2025-092"}, {"claimNo", "9000087761"}, {"insured", "苏州恒精精密制造有限公司"},
       {"type", "企财险"}, {"payDate", _d(-560)}, {"paidAmount", 1680000.0},
       {"recoverTarget", 1680000.0}, {"limitDate", _d(49)}, {"defendant", "江苏华建建设集团有限公司"},
       {"court", "苏州市中级人民法院"}, {"courtCaseNo", "(2025)苏05民初1128号"}, {"filingDate", _d(-380)},
       {"status", "执行中"}, {"lawyer", LAWYER_C}, {"owner", HANDLER_C},
       {"nextAction", "申请追加被执行人（关联公司）"}, {"nextDate", _d(6)},
       {"memo", "判决已生效，被执行人账户余额不足，正排查对外投资股权与应收账款。"}},
      {{"caseNo", "ZC-2026-005"}, {"claimNo", "9000110233"}, {"insured", "杭州安居物业管理有限公司"},
       {"type", "责任险"}, {"payDate", _d(-240)}, {"paidAmount", 224000.0},
       {"recoverTarget", 150000.0}, {"limitDate", _d(320)}, {"defendant", "孙立新"},
       {"court", "杭州市余杭区人民法院"}, {"courtCaseNo", "(2026)浙0110民初2109号"}, {"filingDate", _d(-170)},
       {"status", "已结案"}, {"lawyer", LAWYER_A}, {"owner", HANDLER_A},
       {"memo", "法院调解结案，被告一次性支付 15 万元，已全额到账，卷宗已归档。"}},
      {{"caseNo", "ZC-2026-021"}, {"claimNo", "9000125510"}, {"insured", "上海芯联电子科技有限公司"},
       {"type", "信用保证险"}, {"payDate", _d(-300)}, {"paidAmount", 860000.0},
       {"recoverTarget", 860000.0}, {"limitDate", _d(24)}, {"defendant", "上海瑞通供应链管理有限公司"},
       {"court", "拟向上海市浦东新区人民法院起诉"}, {"status", "待立案"}, {"lawyer", "待委托"},
       {"owner", HANDLER_B}, {"nextAction", "准备立案材料（贸易合同、赔付凭证、催收函）"}, {"nextDate", _d(3)},
       {"memo", "买方逾期未付货款，已多次催收无果；注意诉讼时效仅剩 24 天，须尽快立案。"}},
  };
}

enum class DemoEntryKind { payment, follow_up, expense };

struct DemoEntry {
  // The entry's case by case number; add_demo_entries turns it into an id.
  const char* case_no;
  DemoEntryKind kind;
  Json data;
};

// Three payments, two follow-ups and one expense, spread over four of the five demonstration
// cases.
std::vector<DemoEntry> demo_entries() {
  return {
      {"ZC-2025-092", DemoEntryKind::payment,
       {{"date", _d(-54)}, {"amount", 400000.0}, {"method", "执行到位"}, {"note", "首期执行款"}}},
      {"ZC-2025-092", DemoEntryKind::payment,
       {{"date", _d(-12)}, {"amount", 250000.0}, {"method", "执行到位"}, {"note", "第二期划扣"}}},
      {"ZC-2025-092", DemoEntryKind::follow_up,
       {{"date", _d(-12)}, {"way", "电话"},
        {"content", "法院通知第二期划扣 25 万已到账，剩余款项继续查封被执行人应收账款。"},
        {"nextPlan", "两周后跟进应收账款执行进度"}, {"operator", HANDLER_C}}},
      {"ZC-2026-005", DemoEntryKind::payment,
       {{"date", _d(-38)}, {"amount", 150000.0}, {"method", "调解回款"}, {"note", "调解书约定一次性付清"}}},
      {"ZC-2026-018", DemoEntryKind::follow_up,
       {{"date", _d(-5)}, {"way", "会议"},
        {"content", "与承办律师碰面，确认补充装箱照片与第三方鉴定意见的举证方案。"},
        {"nextPlan", "提交货损鉴定报告及运费凭证"}, {"operator", HANDLER_A}}},
      {"ZC-2026-017", DemoEntryKind::expense,
       {{"date", _d(-46)}, {"type", "诉讼费"}, {"amount", 2380.0}, {"note", "案件受理费"}}},
  };
}

// ---- the initial password ---------------------------------------------------------------------

std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  // Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx: two Chinese
  // characters followed by "ab" are 8 bytes but 4 characters, so the length rule is in characters.
  for (unsigned char ch : text) count += (ch & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string too_short_message() {
  return std::string("环境变量 ") + INITIAL_PASSWORD_ENV + " 设置的初始密码至少需要 " +
         std::to_string(MIN_PASSWORD_LENGTH) + " 个字符，请修改后重新启动";
}

// Letters and digits without look-alikes (0/O, 1/l/I), drawn without modulo bias.
std::string random_password() {
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  constexpr std::size_t length = 20;
  // The alphabet has 57 symbols and 256 % 57 is 28, so limit is 228: bytes 228 to 255 are dropped
  // and each symbol comes from exactly four byte values.
  constexpr unsigned limit = 256 - 256 % alphabet.size();
  std::string password;
  // A round of 32 bytes may not yield 20 accepted ones, so rounds repeat until the password is
  // full.
  while (password.size() < length) {
    for (unsigned char byte : security::random_bytes(32)) {
      if (byte >= limit) continue;
      password += alphabet[byte % alphabet.size()];
      if (password.size() == length) break;
    }
  }
  return password;
}

// A text file for people, with the platform's line ending (Notepad on older Windows shows a
// file with bare LF as one line).
std::string password_file_text(const std::string& password) {
#ifdef _WIN32
  constexpr const char* eol = "\r\n";
#else
  constexpr const char* eol = "\n";
#endif
  // Three comment lines, then the password as the only non-comment line, which is what
  // password_from_file_text reads back.
  return std::string("# 保险诉讼追偿案件管理系统 初始密码") + eol +
         "# 适用账号：admin、manager、user1、user2；首次登录后必须修改密码。" + eol +
         "# 修改全部初始密码后请删除本文件。" + eol + password + eol;
}

// The password is the first line that is neither empty nor a comment.
std::string password_from_file_text(const std::string& text) {
  std::size_t start = 0;
  // The <= lets a last line without a trailing newline be read; after the last line start passes
  // the end and the loop stops. A trailing CR is dropped so the CRLF file written on Windows reads
  // the same, e.g. "# x\r\nAbc\r\n" gives "Abc".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') return line;
    start = end + 1;
  }
  // No usable line gives empty text, which the caller's length check refuses.
  return "";
}

// Created with owner-only permissions from the start, so the password is never readable by
// others, not even for a moment; a file put there meanwhile is refused, never followed or reused.
void write_owner_only(const std::string& path, const std::string& bytes) {
  auto& fs = guard::primitives();
  int fd = create_owner_only_file(path);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "无法创建初始密码文件 " + path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "无法写入初始密码文件 " + path);
    }
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // The mode is set to 0600 once more after writing; a failure throws std::system_error rather
  // than InitialPasswordError.
  if (fs.chmod(path.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "无法设置初始密码文件权限 " + path);
  }
}

// Resolves the initial password on first need, so nothing is generated when no account is
// created; the environment setting is checked at once, so a bad one stops every run.
class InitialPassword {
 public:
  explicit InitialPassword(std::string data_dir) : data_dir_(std::move(data_dir)) {
    // An empty variable is how shells and service files leave a setting out: it reads as unset.
    // Read through the guard's helper, which takes the UTF-16 environment on Windows, so a
    // password with Chinese characters arrives intact.
    if (auto value = guard::env_value(INITIAL_PASSWORD_ENV)) {
      from_env_ = *value;
      // Counted in characters, so a short value stops the run before any account is created.
      if (character_count(*from_env_) < MIN_PASSWORD_LENGTH) throw InitialPasswordError(too_short_message());
    }
  }

  const std::string& get() {
    // The environment value always wins; the file is read or created at most once per object and
    // then cached.
    if (from_env_) return *from_env_;
    if (!from_file_) from_file_ = load_or_create_file();
    // Set only on this path, so file_used reports the file just when an account was created with
    // its password.
    file_used_ = true;
    return *from_file_;
  }

  std::optional<std::string> file_used() const {
    return file_used_ ? std::optional<std::string>(initial_password_path(data_dir_)) : std::nullopt;
  }

 private:
  std::string load_or_create_file() {
    const std::string path = initial_password_path(data_dir_);
    if (files::exists(path)) {
      // Accounts made earlier with this file's password: keep using it, never rewrite it.
      std::string password = password_from_file_text(files::read_all(path));
      // An existing file whose password is shorter than MIN_PASSWORD_LENGTH characters is refused
      // rather than replaced.
      if (character_count(password) < MIN_PASSWORD_LENGTH) {
        throw InitialPasswordError("初始密码文件 " + path + " 内容无效，请删除该文件或设置环境变量 " +
                                   INITIAL_PASSWORD_ENV + " 后重新启动");
      }
      return password;
    }
    // No file yet: the new random password is written before it is returned, so the file exists
    // once any account uses it.
    std::string password = random_password();
    write_owner_only(path, password_file_text(password));
    return password;
  }

  std::string data_dir_;
  std::optional<std::string> from_env_;
  std::optional<std::string> from_file_;
  bool file_used_ = false;
};

// ---- the steps --------------------------------------------------------------------------------

bool user_exists(const Store& store, const std::string& username) {
  return !store.get_user_by_username(username).is_null();
}

std::string ensure_default_tenant(Store& store, BootstrapSummary& summary) {
  for (const auto& tenant : store.list_tenants()) {
    // value() with a null default keeps a tenant row without a code from throwing; the match is by
    // code only, so a renamed default institution is still found.
    if (tenant.value("code", Json()) == DEFAULT_TENANT_CODE) return tenant["id"].get<std::string>();
  }
  // Only a newly created tenant sets the summary flag.
  Json created = store.create_tenant(DEFAULT_TENANT_CODE, DEFAULT_TENANT_NAME, TENANT_CONTACT, TENANT_PHONE);
  summary.tenant = true;
  return created["id"].get<std::string>();
}

void add_demo_entries(Store& store, const std::string& tenant_id) {
  // One query loads the tenant's case numbers and ids; each entry then searches this list, and an
  // entry whose case is absent is skipped.
  Json rows = store._rows("SELECT id, case_no FROM cases WHERE tenant_id = ?", {tenant_id});
  auto case_id_of = [&](const std::string& case_no) -> std::optional<std::string> {
    for (const auto& row : rows) {
      if (row["case_no"] == case_no) return row["id"].get<std::string>();
    }
    return std::nullopt;
  };
  const Scope scope = tenant_id;
  for (const auto& entry : demo_entries()) {
    auto case_id = case_id_of(entry.case_no);
    if (!case_id) continue;
    switch (entry.kind) {
      case DemoEntryKind::payment:
        store.add_payment(*case_id, entry.data, scope, SEED_CREATOR);
        break;
      case DemoEntryKind::follow_up:
        // Follow-ups carry their operator inside the data instead of a creator argument.
        store.add_follow_up(*case_id, entry.data, scope);
        break;
      case DemoEntryKind::expense:
        store.add_expense(*case_id, entry.data, scope, SEED_CREATOR);
        break;
    }
  }
}

}  // namespace

Json BootstrapSummary::json() const {
  return Json{{"super", super}, {"tenant", tenant}, {"users", users}, {"cases", cases}};
}

std::string BootstrapSummary::render() const {
  // Built by hand, so the keys keep this order and the booleans read True or False.
  auto flag = [](bool value) { return value ? "True" : "False"; };
  return std::string("{'super': ") + flag(super) + ", 'tenant': " + flag(tenant) +
         ", 'users': " + std::to_string(users) + ", 'cases': " + std::to_string(cases) + "}";
}

std::string BootstrapResult::notice() const {
  // Empty text when no account got its password from the file.
  if (!initial_password_file) return "";
  return "已为新建账号设置初始密码，请查看文件 " + *initial_password_file + "（仅当前用户可读），首次登录后须修改密码";
}

std::string _d(int offset) {
  // Adding std::chrono::days to sys_days counts whole days, so month and year boundaries come out
  // right for negative and positive offsets alike.
  return format_date(Date{std::chrono::sys_days{local_today()} + std::chrono::days{offset}});
}

std::string initial_password_path(const std::string& data_dir) {
  // An empty data_dir gives the bare file name, and a trailing slash is not doubled: "data/" and
  // "data" both give "data/initial-password.txt".
  if (data_dir.empty() || data_dir.back() == '/') return data_dir + INITIAL_PASSWORD_FILE;
  return data_dir + "/" + INITIAL_PASSWORD_FILE;
}

std::optional<std::string> pending_initial_password_file(const Store& store,
                                                         const std::string& data_dir) {
  // A set environment variable means the password never lived in the file.
  if (guard::env_value(INITIAL_PASSWORD_ENV)) return std::nullopt;
  std::string path = initial_password_path(data_dir);
  if (!files::exists(path)) return std::nullopt;
  // The administrator and the three demonstration accounts are checked; a missing account, or one
  // whose must_change_password is absent, non-numeric or zero, does not count.
  std::vector<std::string> seeded = {SUPER_USER};
  for (const auto& account : demo_accounts()) seeded.push_back(account.username);
  bool pending = false;
  for (const auto& username : seeded) {
    Json user = store.get_user_by_username(username);
    auto flag = user.is_object() ? user.find("must_change_password") : user.end();
    pending = pending || (flag != user.end() && flag->is_number() && flag->get<long long>() != 0);
  }
  if (!pending) return std::nullopt;
#ifdef _WIN32
  // Backslashes on Windows, so the path shown matches the platform's own form.
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

BootstrapResult bootstrap(Store& store, const std::string& data_dir) {
  // Held for the whole run so that a demo restore never interleaves with another writer; it is
  // the connection's re-entrant lock, so a caller that already holds it simply goes on.
  std::lock_guard<std::recursive_mutex> lock(store.write_lock());
  // Constructed before any write, so an unusable environment value throws while the database is
  // still untouched.
  InitialPassword password(data_dir);
  BootstrapResult result;
  BootstrapSummary& summary = result.summary;

  if (!user_exists(store, SUPER_USER)) {
    // The administrator belongs to no tenant and is made before the tenant exists.
    store.create_user(SUPER_USER, password.get(), "super_admin", std::nullopt, "平台管理员", true);
    summary.super = true;
  }

  // The tenant must exist before the demonstration accounts, which are created inside it.
  const std::string tenant_id = ensure_default_tenant(store, summary);

  for (const auto& account : demo_accounts()) {
    if (user_exists(store, account.username)) continue;
    store.create_user(account.username, password.get(), account.role, tenant_id, account.display_name, true);
    ++summary.users;
  }

  // The test covers the cases of every tenant: a single case anywhere suppresses all five
  // demonstration cases and their entries.
  if (store._one("SELECT id FROM cases LIMIT 1").is_null()) {
    for (const auto& data : demo_cases()) {
      store.create_case(data, tenant_id, SEED_CREATOR);
      ++summary.cases;
    }
    add_demo_entries(store, tenant_id);
  }

  // Written on every run, even one that created nothing; the actor is a null user.
  store.audit(Json(), "system.bootstrap", "", "", "初始化完成:" + summary.render(), tenant_id);
  result.initial_password_file = password.file_used();
  return result;
}

BootstrapResult bootstrap(const std::shared_ptr<Connection>& conn, const std::string& data_dir) {
  // The temporary Store lives only for this call.
  Store store(conn);
  return bootstrap(store, data_dir);
}

}  // namespace qelvan
