/*
 * Finds open cases whose hearings, on or after today, fall on the same day for the same lawyer or
 * handler. add builds one brief per case and files it under the date text, role index and trimmed
 * name of each role. take_conflicts reports the groups holding two or more cases, moving them out
 * and clearing the map, so each finder is read once. The std::map key gives the order: date text,
 * lawyer before handler, then name.
 */
#include "app/rules/hearing_conflicts.hpp"

#include "app/formats/text.hpp"
#include "app/rules/records.hpp"

namespace qelvan {
namespace {

// Index 0 is lawyer and 1 is owner; the index is the key's role part, which makes lawyers sort
// first.
const char* const CONFLICT_ROLES[] = {"lawyer", "owner"};

}  // namespace

void HearingConflictFinder::add(const Json& c) {
  if (is_closed(c)) return;
  auto date = _parse(string_member(c, "hearingDate"));
  // Past hearings are dropped; a hearing today is kept.
  if (!date || std::chrono::sys_days{*date} < std::chrono::sys_days{today_}) return;
  Json brief = {{"cid", string_member(c, "id")},
                {"caseNo", string_member(c, "caseNo")},
                {"insured", string_member(c, "insured")},
                {"court", string_member(c, "court")},
                {"courtCaseNo", string_member(c, "courtCaseNo")}};
  for (int role = 0; role < 2; ++role) {
    // Names are compared as typed, apart from surrounding blanks.
    std::string person = trim(string_member(c, CONFLICT_ROLES[role]));
    if (person.empty()) continue;
    // operator[] creates a null entry for a new key, so it is turned into an array before use.
    Json& group = groups_[{format_date(*date), role, person}];
    if (group.is_null()) group = Json::array();
    // A case naming the same person as lawyer and owner lands in two groups.
    group.push_back(brief);
  }
}

Json HearingConflictFinder::take_conflicts(const std::string& case_id) {
  Json out = Json::array();
  for (auto& [key, members] : groups_) {
    // A single case on a day is no conflict.
    if (members.size() < 2) continue;
    if (!case_id.empty()) {
      bool involved = false;
      // Matches on the brief's case id only.
      for (const Json& m : members) involved = involved || m["cid"] == case_id;
      if (!involved) continue;
    }
    const auto& [date, role, person] = key;
    out.push_back({{"date", date},
                   {"role", CONFLICT_ROLES[role]},
                   {"roleLabel", role == 0 ? "律师" : "经办人"},
                   {"person", person},
                   {"cases", std::move(members)}});
  }
  // Cleared even for groups skipped above, so the next read starts empty.
  groups_.clear();
  return out;
}

Json hearing_conflicts(const Json& cases, const Date& today, const std::string& case_id) {
  HearingConflictFinder finder(today);
  for (const Json& c : cases) finder.add(c);
  return finder.take_conflicts(case_id);
}

}  // namespace qelvan
