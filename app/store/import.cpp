#include "app/store/import.hpp"

#include <optional>
#include <thread>

#include "app/errors.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

const char* const SKIPPED = "格式错误，已跳过";
constexpr std::chrono::milliseconds BETWEEN_BATCHES{1};

void import_payments(Store& store, const Json& item, const Json& record,
                     const std::string& tenant_id, const std::string& created_by,
                     ImportResult& result) {
  auto found = item.find("payments");
  if (found == item.end() || found->is_null()) return;
  const std::string case_id = record["id"].get<std::string>();
  const std::string prefix = record["caseNo"].get<std::string>() + " 回款：";
  if (!found->is_array()) {
    result.errors.push_back(prefix + SKIPPED);
    return;
  }
  for (const Json& payment : *found) {
    if (!payment.is_object()) {
      result.errors.push_back(prefix + SKIPPED);
      continue;
    }
    try {
      store.add_payment(case_id, payment, tenant_id, created_by);
    } catch (const ValidationError& e) {
      result.errors.push_back(prefix + e.what());
    }
  }
}

void import_item(Store& store, const Json& item, std::size_t n, const std::string& tenant_id,
                 const std::string& created_by, ImportResult& result) {
  const std::string prefix = "第 " + std::to_string(n) + " 条：";
  if (!item.is_object()) {
    result.errors.push_back(prefix + SKIPPED);
    return;
  }
  Json record;
  try {
    record = store.create_case(item, tenant_id, created_by);
  } catch (const ValidationError& e) {
    result.errors.push_back(prefix + e.what());
    return;
  }
  import_payments(store, item, record, tenant_id, created_by, result);
  result.imported.push_back(record["caseNo"]);
}

}  // namespace

ImportRun::ImportRun(Store& store, std::string tenant_id, std::string created_by,
                     ImportBatching batching)
    : store_(store),
      tenant_id_(std::move(tenant_id)),
      created_by_(std::move(created_by)),
      batching_(batching) {}

ImportRun::~ImportRun() {
  // Left early (an unexpected failure): what the batch finished stays, as if each item had been
  // committed on its own.
  if (!batch_) return;
  try {
    batch_->commit();
  } catch (...) {
  }
}

void ImportRun::end_batch() {
  auto batch = std::move(batch_);
  batch->commit();
}

void ImportRun::add(const Json& item) {
  using Clock = std::chrono::steady_clock;
  if (batch_ && (in_batch_ >= batching_.max_items ||
                 Clock::now() - batch_started_ >= batching_.max_time)) {
    end_batch();
    // The write lock is not fair: a thread that unlocks and locks again at once keeps it while
    // others wait. A short pause between batches lets a waiting writer take its turn.
    std::this_thread::sleep_for(BETWEEN_BATCHES);
  }
  if (!batch_) {
    // Each store operation inside is a savepoint of this transaction: a refused case or
    // payment undoes only its own work.
    batch_ = std::make_unique<WriteTransaction>(store_.connection());
    batch_started_ = Clock::now();
    in_batch_ = 0;
  }
  ++count_;
  ++in_batch_;
  import_item(store_, item, count_, tenant_id_, created_by_, result_);
}

ImportResult ImportRun::finish() {
  if (batch_) end_batch();
  return std::move(result_);
}

ImportResult import_cases(Store& store, const Json& items, const std::string& tenant_id,
                          const std::string& created_by, ImportBatching batching) {
  ImportRun run(store, tenant_id, created_by, batching);
  for (const Json& item : items) run.add(item);
  return run.finish();
}

}  // namespace qelvan
