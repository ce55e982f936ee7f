// Inside a CaseListing: the compact rows of the listed cases — the bytes of their records in
// pieces, and the few values search and sort need. Shared by hydration.cpp (reading) and
// case_list.cpp (search, sort, writing).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules/alerts.hpp"
#include "app/formats/byte_arena.hpp"
#include "app/store/case_list.hpp"

namespace qelvan {

class RowCursor;

//! The searched fields, in the order they are joined.
inline constexpr const char* SEARCHED_FIELDS[] = {"caseNo", "claimNo",     "insured", "defendant",
                                                  "court",  "courtCaseNo", "lawyer",  "owner"};
//! The key `q` is searched with (trimmed, lower case), or nothing when `q` is empty.
std::optional<std::string> search_key(const std::string& q);
//! True when the searched fields of `row` (its `columns`, in SEARCHED_FIELDS order) contain
//! `key`.
bool search_matches(const RowCursor& row, const std::vector<int>& columns, const std::string& key);

//! Stably sorts the figure cases by urgency, as the "urgent" list sort orders cases.
void sort_by_urgency(FigureCases& cases, const Date& today);

//! The four entry lists of a case record, in record order, and the text that opens each of
//! them after the record's first 29 values (the last one is closed by "]").
inline constexpr std::size_t ENTRY_KINDS = 4;
inline constexpr std::string_view ENTRY_OPENINGS[ENTRY_KINDS] = {
    ",\"payments\":[", "],\"followUps\":[", "],\"expenses\":[", "],\"attachments\":["};

struct CaseListing::Data {
  struct Case {
    //! `{"id":…` up to the value of `createdBy`.
    std::string_view head;
    //! `,"paidSum":…,"rate":…,"expenseSum":…}`.
    std::string_view tail;
    //! The record's `updatedAt` when it is text (else empty) — the "recent" key.
    std::string_view updated;
    //! recoverTarget when it is a number, else 0 — the "amount" key.
    double target_number = 0;
    //! The recovery rate as `rate_of` gives it — the "rate" key.
    double rate = 0;
    //! Closed status and days to the limitation date — the urgency key.
    bool closed = false;
    std::optional<int> days;
  };
  //! The entries of one kind grouped by case: case i has entries [first[i], first[i + 1]).
  struct EntryList {
    std::vector<std::uint32_t> first;
    std::vector<std::string_view> bytes;
  };

  ByteArena arena;
  std::vector<Case> cases;  // creation order
  std::array<EntryList, ENTRY_KINDS> entries;
  std::vector<std::uint32_t> order;   // list order: indices into `cases`
  std::vector<std::uint64_t> starts;  // byte offset of each listed case, then of the closing ]
  std::uint64_t size = 2;

  //! The bytes of `cases[index]`'s record.
  std::size_t record_size(std::uint32_t index) const;
  void append_record(std::uint32_t index, std::string& out) const;
  //! Sorts (`sort` as in CaseQuery) and lays out the byte offsets.
  void arrange(const std::string& sort);
  //! Only sorts: `order` as `arrange` gives it, from the order keys alone (no record bytes).
  void sort_order(const std::string& sort);
  //! Keeps the first `count` listed cases and lays out their byte offsets again.
  void keep_first(std::size_t count);

 private:
  void lay_out();
};

}  // namespace qelvan
