// Case lists as JSON text: the cases of a query read, searched and sorted on compact rows and
// held as the bytes of their records, written into an answer while it is sent — no JSON tree
// of the whole list, no copy of it.
//
// A record's bytes are exactly those of the hydrated case record (see Store::get_case) written
// in compact form: the 29 keys of `case_record_columns()`, then `payments`, `followUps`,
// `expenses` and `attachments` (each oldest first: by date, or upload time, then insertion),
// then `paidSum`, `rate` and `expenseSum`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/formats/json_writer.hpp"

namespace qelvan {

//! What a case list asks for.
struct CaseQuery {
  //! The tenant filter; nullopt means all tenants.
  std::optional<std::string> tenant;
  //! Search text: a case is kept when its eight searched fields (caseNo, claimNo, insured,
  //! defendant, court, courtCaseNo, lawyer, owner, joined by single spaces) contain it, trimmed,
  //! ignoring letter case. Empty: no search.
  std::string q;
  //! Exact status and type filters; empty: no filter.
  std::string status;
  std::string type;
  //! "amount" (largest target first), "rate" (lowest recovery rate first), "recent" (newest
  //! update first, later created first on ties), anything else: urgency (open cases before
  //! closed ones, then nearest limitation date; unreadable dates last).
  std::string sort = "urgent";
  //! Only these case ids, when given.
  std::optional<std::vector<std::string>> ids;
  //! False: the entries are not read, so every record's four entry lists are empty and its
  //! sums count none. For readers of the cases' own fields only (dates, names, status).
  bool entries = true;
  //! Only the first `limit` cases of the list, when given: the same records in the same order
  //! as the whole list begins with.
  std::optional<std::size_t> limit;
};

//! The cases of one query as the bytes of their JSON array, in list order.
class CaseListing : public ByteSource {
 public:
  CaseListing();
  ~CaseListing() override;
  CaseListing(const CaseListing&) = delete;
  CaseListing& operator=(const CaseListing&) = delete;

  //! The number of cases.
  std::size_t count() const;
  std::size_t size() const override;
  void write_from(std::size_t offset, std::size_t budget, std::string& out) const override;
  //! Appends the bytes of the record at list position `position` (< count()).
  void append_record(std::size_t position, std::string& out) const;

  struct Data;  // the cases' bytes and order (case_list.cpp, hydration.cpp)
  Data& data() { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace qelvan
