/*
 * Implements the limitation-period rule from text dates read with _parse. period_end adds the
 * period to a start date. propose checks an interruption date against today, the payment date and
 * the newest logged interruption, then sets the new deadline from the interruption date.
 * suggest_from_payment gives a deadline from the payment date alone. An optional date that does
 * not parse skips its check instead of refusing.
 */
#include "app/rules/limitation_rule.hpp"

#include "app/errors.hpp"

namespace qelvan::limitation {

const std::vector<std::string> EVENT_KINDS = {"催告", "对方同意履行或部分履行", "起诉或申请仲裁",
                                              "其他同等效力事由"};

Date period_end(const Date& start) {
  Date end = start + std::chrono::years{PERIOD_YEARS};
  // Only 29 February can land on a day that does not exist; the period then ends the day
  // before 1 March, i.e. on 28 February.
  if (!end.ok()) end = end.year() / std::chrono::February / std::chrono::day{28};
  return end;
}

Proposal propose(std::string_view event_date, std::string_view pay_date, const Date& today,
                 std::string_view newest_event_date) {
  if (event_date.empty()) throw ValidationError("请填写中断事由发生日期");
  std::optional<Date> date = _parse(event_date);
  if (!date) throw ValidationError("中断事由日期无法识别：" + std::string(event_date));
  if (std::chrono::sys_days{*date} > std::chrono::sys_days{today}) {
    throw ValidationError("中断事由日期不能晚于今天");
  }
  std::optional<Date> paid = _parse(pay_date);
  if (paid && std::chrono::sys_days{*date} < std::chrono::sys_days{*paid}) {
    throw ValidationError("中断事由日期不能早于赔付日期（" + format_date(*paid) +
                          "）：代位求偿权自赔付之日取得");
  }
  std::optional<Date> newest = _parse(newest_event_date);
  if (newest && std::chrono::sys_days{*date} < std::chrono::sys_days{*newest}) {
    throw ValidationError("中断事由日期不能早于上一次中断事由（" + format_date(*newest) + "）");
  }
  // The deadline runs from the event date, not the payment date: an event on 2024-02-29 gives
  // 2027-02-29, which is not ok, so the proposal is 2027-02-28.
  return Proposal{format_date(*date), format_date(period_end(*date))};
}

std::optional<Suggestion> suggest_from_payment(std::string_view pay_date) {
  std::optional<Date> paid = _parse(pay_date);
  if (!paid) return std::nullopt;
  return Suggestion{format_date(period_end(*paid)),
                    "赔付日期 " + format_date(*paid) + " 起算三年诉讼时效（民法典第一百八十八条）"};
}

}  // namespace qelvan::limitation
