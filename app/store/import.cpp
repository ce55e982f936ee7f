#include "app/store/import.hpp"

#include <optional>

#include "app/errors.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

const char* const SKIPPED = "格式错误，已跳过";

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

ImportResult import_cases(Store& store, const Json& items, const std::string& tenant_id,
                          const std::string& created_by, ImportBatching batching) {
  using Clock = std::chrono::steady_clock;
  ImportResult result;
  std::size_t n = 0;
  while (n < items.size()) {
    // Each store operation inside is a savepoint of this transaction: a refused case or payment
    // undoes only its own work. Leaving early (an unexpected failure) commits what the batch
    // finished before it, as if each item had been committed on its own.
    WriteTransaction batch(store.connection());
    const auto started = Clock::now();
    std::size_t in_batch = 0;
    try {
      while (n < items.size() && in_batch < batching.max_items &&
             (in_batch == 0 || Clock::now() - started < batching.max_time)) {
        ++n;
        import_item(store, items[n - 1], n, tenant_id, created_by, result);
        ++in_batch;
      }
    } catch (...) {
      batch.commit();
      throw;
    }
    batch.commit();
  }
  return result;
}

}  // namespace qelvan
