/*
 * Decides which automatic backups to delete from their creation times alone. Each time is read as
 * a calendar day and the backups are walked newest first. The first one met in each day, week and
 * month bucket, counted back from today, is kept, and so are the newest overall and any whose day
 * is unreadable or after today. Everything else is dropped.
 */
#include "app/store/backup_plan.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace qelvan {
namespace {

std::optional<std::chrono::sys_days> day_of(const std::string& text) {
  // Only the first ten characters are read, so the time after the date is ignored; a bad length or
  // dash position is refused before any parsing.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  try {
    int y = std::stoi(text.substr(0, 4));
    unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                    std::chrono::day{d}};
    // ok() refuses a month of 13 or a day past the end of its month, which the constructor above
    // accepts without complaint.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::size_t> backups_to_drop(const std::vector<std::string>& created,
                                         const std::string& today_text) {
  std::optional<std::chrono::sys_days> today = day_of(today_text);
  // An unreadable today or an empty list drops nothing, and the empty check is needed before
  // order.front() below.
  if (!today || created.empty()) return {};
  // Newest first; the text form orders like the times it names.
  std::vector<std::size_t> order(created.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Descending text order puts the newest first; being stable, equal times keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return created[a] > created[b]; });

  std::set<std::size_t> keep{order.front()};
  // Each map is keyed by bucket number, and try_emplace keeps the first index seen, which is the
  // newest of that bucket because of the order above.
  std::map<long, std::size_t> newest_of_day, newest_of_week, newest_of_month;
  std::chrono::year_month_day this_month{*today};
  int month_now = static_cast<int>(this_month.year()) * 12 +
                  static_cast<int>(static_cast<unsigned>(this_month.month()));
  for (std::size_t index : order) {
    std::optional<std::chrono::sys_days> day = day_of(created[index]);
    if (!day || *day > *today) {
      keep.insert(index);
      continue;
    }
    long age = (*today - *day).count();
    if (age < KEEP_DAYS) newest_of_day.try_emplace(age, index);
    // Week buckets count from today, not from calendar weeks: an age of 9 days gives bucket 1, and
    // ages 0 to 27 fill buckets 0 to 3.
    if (age < 7L * KEEP_WEEKS) newest_of_week.try_emplace(age / 7, index);
    std::chrono::year_month_day ymd{*day};
    // Calendar months are counted as year*12+month differences, so a backup from the last month of
    // the previous year is 1 month back when today is in January.
    int months_back =
        month_now - (static_cast<int>(ymd.year()) * 12 + static_cast<int>(static_cast<unsigned>(ymd.month())));
    if (months_back < KEEP_MONTHS) newest_of_month.try_emplace(months_back, index);
  }
  for (const auto* kept : {&newest_of_day, &newest_of_week, &newest_of_month}) {
    for (const auto& [bucket, index] : *kept) keep.insert(index);
  }
  std::vector<std::size_t> drop;
  for (std::size_t i = 0; i < created.size(); ++i) {
    if (!keep.count(i)) drop.push_back(i);
  }
  return drop;
}

}  // namespace qelvan
