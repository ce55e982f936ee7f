#include "app/rules/hearing_conflicts.hpp"

#include <map>
#include <tuple>

#include "app/formats/text.hpp"
#include "app/rules/records.hpp"

namespace qelvan {
Json hearing_conflicts(const Json& cases, const Date& today, const std::string& case_id) {
  // (date, role order, person) → the cases, in the order given.
  std::map<std::tuple<std::string, int, std::string>, Json> groups;
  const char* roles[] = {"lawyer", "owner"};
  for (const Json& c : cases) {
    if (is_closed(c)) continue;
    auto date = _parse(string_member(c, "hearingDate"));
    if (!date || std::chrono::sys_days{*date} < std::chrono::sys_days{today}) continue;
    Json brief = {{"cid", string_member(c, "id")},
                  {"caseNo", string_member(c, "caseNo")},
                  {"insured", string_member(c, "insured")},
                  {"court", string_member(c, "court")},
                  {"courtCaseNo", string_member(c, "courtCaseNo")}};
    for (int role = 0; role < 2; ++role) {
      // Names are compared as typed, apart from surrounding blanks.
      std::string person = trim(string_member(c, roles[role]));
      if (person.empty()) continue;
      Json& group = groups[{format_date(*date), role, person}];
      if (group.is_null()) group = Json::array();
      group.push_back(brief);
    }
  }
  Json out = Json::array();
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    if (!case_id.empty()) {
      bool involved = false;
      for (const Json& m : members) involved = involved || m["cid"] == case_id;
      if (!involved) continue;
    }
    const auto& [date, role, person] = key;
    out.push_back({{"date", date},
                   {"role", roles[role]},
                   {"roleLabel", role == 0 ? "律师" : "经办人"},
                   {"person", person},
                   {"cases", std::move(members)}});
  }
  return out;
}

}  // namespace qelvan
