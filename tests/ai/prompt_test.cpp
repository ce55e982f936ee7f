// The messages sent to the model service: purposes and titles, the case facts, the instruction
// and the two content modes.
#include <gtest/gtest.h>

#include "app/rules/ai.hpp"

namespace qelvan::ai {
namespace {

constexpr const char* SYSTEM_TEXT =
    "你是保险代位求偿领域的资深法务助手，熟悉财产保险代位求偿诉讼与执行实务。输出要求：中文、结构化、可直接用于内部工作底稿；引用法条时务必准确，不确定时注明“需人工核对”；不得编造案情事实，仅依据给出的信息作答。";

// Builds a follow-up record. Its id, nextPlan and operator values are ones the prompt must never
// contain. The date is also the id suffix, so finding "f_2024" in a message would mean an id was
// sent.
Json follow(const std::string& date, const std::string& way, const std::string& content) {
  return {{"id", "f_" + date},   {"date", date},       {"way", way},
          {"content", content},  {"nextPlan", "下步"}, {"operator", "操作员"}};
}

//! A hydrated case as the store hands it out, with every fact filled.
Json full_case() {
  // Every field is filled, including those _case_facts must leave out: phones, owner, nextAction,
  // nextDate, ids, timestamps, expenses and rate. paidAmount is the double 386000.0, so it prints
  // with ".0". There are seven follow-ups, so the cut to the last five can be seen.
  return {
      {"id", "c_0123456789ab"},
      {"tenantId", "t_0123456789ab"},
      {"caseNo", "ZC-2025-001"},
      {"claimNo", "PA2024-88"},
      {"insured", "某物流公司"},
      {"insuredPhone", "13900001111"},
      {"type", "车险"},
      {"accidentDate", "2024-03-01"},
      {"payDate", "2024-04-02"},
      {"paidAmount", 386000.0},
      {"recoverTarget", 386000.5},
      {"limitDate", "2027-04-02"},
      {"defendant", "某运输公司"},
      {"defendantPhone", "13800002222"},
      {"court", "某区人民法院"},
      {"courtCaseNo", "(2024)某民初1号"},
      {"filingDate", "2024-06-01"},
      {"hearingDate", "2024-07-01"},
      {"execCaseNo", "(2024)某执1号"},
      {"status", "执行中"},
      {"lawyer", "王律师"},
      {"owner", "李经办"},
      {"nextAction", "申请查封"},
      {"nextDate", "2025-02-01"},
      {"assetClue", "名下车辆两台"},
      {"memo", "第一行\n第二行"},
      {"createdBy", "creator"},
      {"createdAt", "2024-05-01T08:00:00"},
      {"updatedAt", "2024-05-02T08:00:00"},
      {"payments",
       Json::array({{{"id", "p_1"}, {"date", "2025-01-05"}, {"amount", 400000.0},
                     {"method", "执行到位"}, {"note", "回款备注"}},
                    {{"id", "p_2"}, {"date", "2025-01-06"}, {"amount", 0.1},
                     {"method", "其他"}, {"note", ""}}})},
      {"followUps", Json::array({follow("2024-08-01", "电话", "一"), follow("2024-08-02", "上门", "二"),
                                 follow("2024-08-03", "函件", "三"), follow("2024-08-04", "微信", "四"),
                                 follow("2024-08-05", "会议", "五"), follow("2024-08-06", "其他", "六"),
                                 follow("2024-08-07", "电话", "七")})},
      {"expenses", Json::array({{{"id", "e_1"}, {"date", "2024-09-01"}, {"type", "诉讼费"},
                                 {"amount", 1234.0}, {"note", "费用备注"}}})},
      {"attachments", Json::array()},
      {"paidSum", 400000.1},
      {"expenseSum", 1234.0},
      {"rate", 103.6},
  };
}

// The expected text shows the layout. The listed fields come in a fixed order, and the memo's
// newline passes through raw. Each payment is written as date, amount and method, without its
// note. Then come follow-ups five through seven, in their stored order. There is no trailing
// newline.
TEST(CaseFacts, FullCaseListsTheFieldsInOrderThenPaymentsAndTheLastFiveFollowUps) {
  EXPECT_EQ(_case_facts(full_case()),
            "- 案件编号：ZC-2025-001\n"
            "- 赔案号：PA2024-88\n"
            "- 被保险人：某物流公司\n"
            "- 险种：车险\n"
            "- 出险日期：2024-03-01\n"
            "- 赔付日期：2024-04-02\n"
            "- 赔付金额：386000.0\n"
            "- 追偿标的：386000.5\n"
            "- 已回款：400000.1\n"
            "- 被告/第三方责任人：某运输公司\n"
            "- 受理法院：某区人民法院\n"
            "- 法院案号：(2024)某民初1号\n"
            "- 立案日期：2024-06-01\n"
            "- 开庭日期：2024-07-01\n"
            "- 执行案号：(2024)某执1号\n"
            "- 诉讼时效截止：2027-04-02\n"
            "- 案件状态：执行中\n"
            "- 承办律师：王律师\n"
            "- 财产线索：名下车辆两台\n"
            "- 备注：第一行\n第二行\n"
            "- 回款记录：\n"
            "  · 2025-01-05 400000.0 元（执行到位）\n"
            "  · 2025-01-06 0.1 元（其他）\n"
            "- 跟进记录（近 5 条）：\n"
            "  · 2024-08-03 [函件] 三\n"
            "  · 2024-08-04 [微信] 四\n"
            "  · 2024-08-05 [会议] 五\n"
            "  · 2024-08-06 [其他] 六\n"
            "  · 2024-08-07 [电话] 七");
}

// Empty strings and null drop a field (claimNo, insured, memo), and empty payment or follow-up
// arrays add no heading. The integer 0 is still written, as "0" rather than "0.0".
TEST(CaseFacts, EmptyFieldsAreLeftOutAndZeroIsWritten) {
  Json record = {{"caseNo", "ZC-9"}, {"claimNo", ""},     {"insured", nullptr},
                 {"paidAmount", 0},  {"paidSum", 0},      {"payments", Json::array()},
                 {"followUps", Json::array()}, {"memo", ""}};
  EXPECT_EQ(_case_facts(record), "- 案件编号：ZC-9\n- 赔付金额：0\n- 已回款：0");
}

TEST(CaseFacts, NoCaseAsksForATemplate) {
  // A null Json and an empty object both count as no case, and both yield the request for a
  // generic template.
  for (const Json& none : {Json(), Json::object()}) {
    EXPECT_EQ(_case_facts(none), "（未选择具体案件，请给出通用模板，并在占位处标注【待填】）");
  }
}

// The empty string, an unknown name and a differently cased name ("Complaint") all fall back to
// the case_analysis title, so the purpose lookup is exact and case-sensitive.
TEST(Purposes, TitlesAndTheFallback) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"complaint", "民事起诉状（草稿）"},
      {"demand_letter", "催收律师函（草稿）"},
      {"case_analysis", "案情分析与追偿策略"},
      {"hearing_outline", "庭审提纲"},
      {"defense_points", "对方抗辩预判与应对要点"},
      {"exec_application", "强制执行申请要点"},
      {"doc_reading", "单据/票据识别与核验"},
      {"", "案情分析与追偿策略"},
      {"no_such_purpose", "案情分析与追偿策略"},
      {"Complaint", "案情分析与追偿策略"},
  };
  for (const auto& [purpose, title] : cases) {
    Json messages = build_messages(purpose, Json());
    // messages[1] is the user message; in text mode its content is a single string that opens with
    // the task line.
    std::string prompt = messages[1]["content"].get<std::string>();
    EXPECT_TRUE(prompt.starts_with("任务：生成《" + title + "》。\n")) << purpose << ": " << prompt;
  }
  // PURPOSES is an ordered list of seven pairs, from complaint first to doc_reading last.
  ASSERT_EQ(PURPOSES.size(), 7u);
  EXPECT_EQ(PURPOSES.front().first, "complaint");
  EXPECT_EQ(PURPOSES.back().first, "doc_reading");
}

// Text mode with no case produces six lines: the task, a blank line, the facts heading, the
// template request, a blank line and the closing request.
TEST(BuildMessages, TextModeWithoutCaseIsTheSixLineTemplate) {
  Json messages = build_messages("case_analysis", Json());
  ASSERT_EQ(messages.size(), 2u);
  // The system message comes first, with role before content, and its text must match SYSTEM_TEXT
  // exactly.
  EXPECT_EQ(messages[0], (Json{{"role", "system"}, {"content", SYSTEM_TEXT}}));
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["content"],
            "任务：生成《案情分析与追偿策略》。\n"
            "\n"
            "案件信息：\n"
            "（未选择具体案件，请给出通用模板，并在占位处标注【待填】）\n"
            "\n"
            "请输出完整、结构化的中文文书/分析。");
  // Key order of the message records is part of the shape.
  EXPECT_EQ(messages[1].begin().key(), "role");
}

// Surrounding ASCII whitespace and ideographic spaces (U+3000) are trimmed from the instruction.
// If nothing remains, the content equals the one built without an instruction. Otherwise a blank
// line and the "补充要求：" line are placed between the facts and the closing line.
TEST(BuildMessages, InstructionIsTrimmedAndBlankOnesAddNothing) {
  const std::string without = build_messages("complaint", Json())[1]["content"];
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", without},
      {" \t\n", without},
      {"\u3000\u3000 ", without},
      {"\u3000 请突出时效问题\n\u3000",
       "任务：生成《民事起诉状（草稿）》。\n\n案件信息：\n"
       "（未选择具体案件，请给出通用模板，并在占位处标注【待填】）\n"
       "\n补充要求：请突出时效问题\n"
       "\n请输出完整、结构化的中文文书/分析。"},
  };
  for (const auto& [extra, expected] : cases) {
    EXPECT_EQ(build_messages("complaint", Json(), extra)[1]["content"], expected) << extra;
  }
}

// The memo's embedded newline stays unescaped inside the facts, and the facts block ends with its
// own newline before the blank line.
TEST(BuildMessages, CaseFactsGoBetweenTaskAndClosing) {
  Json record = {{"caseNo", "ZC-1"}, {"memo", "甲\n乙"}};
  EXPECT_EQ(build_messages("hearing_outline", record)[1]["content"],
            "任务：生成《庭审提纲》。\n\n案件信息：\n- 案件编号：ZC-1\n- 备注：甲\n乙\n"
            "\n请输出完整、结构化的中文文书/分析。");
}

// A non-empty data URL switches content to an array: a text part, then an image_url part carrying
// the URL unchanged. For both purposes tried, the image instruction replaces the closing line, and
// the text-mode closing is absent.
TEST(BuildMessages, ImageModeSendsTwoPartsWithTheImageInstruction) {
  const std::string url = "data:image/png;base64,iVBORw0KGgo=";
  for (const std::string purpose : {"doc_reading", "complaint"}) {
    Json messages = build_messages(purpose, Json{{"caseNo", "ZC-1"}}, "核对金额", url);
    const Json& content = messages[1]["content"];
    ASSERT_TRUE(content.is_array());
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "text");
    std::string prompt = content[0]["text"];
    EXPECT_TRUE(prompt.ends_with(
        "\n补充要求：核对金额\n\n请识别并核验图片中的单据/票据内容（金额、日期、编号、签章、当事人等），"
        "指出与案件信息的关联与疑点，输出结构化清单。"))
        << prompt;
    EXPECT_EQ(prompt.find("请输出完整、结构化的中文文书/分析。"), std::string::npos);
    EXPECT_EQ(content[1], (Json{{"type", "image_url"}, {"image_url", {{"url", url}}}}));
  }
  // An empty data URL is no image.
  EXPECT_TRUE(build_messages("doc_reading", Json(), "", std::string())[1]["content"].is_string());
}

// The whole message list is dumped with ensure_ascii off, so Chinese values are searched as raw
// UTF-8. Each listed value comes from a field full_case fills that the prompt must omit. "1234"
// covers the expense amount, and the two oldest follow-up dates cover the five-entry cut.
TEST(BuildMessages, FieldsThatMustStayHomeNeverAppear) {
  std::string sent = build_messages("complaint", full_case(), "", "data:image/png;base64,AA==")
                         .dump(-1, ' ', false);
  for (const char* secret :
       {"13900001111", "13800002222", "李经办", "申请查封", "2025-02-01", "费用备注", "1234",
        "诉讼费", "103.6", "c_0123456789ab", "t_0123456789ab", "creator", "2024-05-01T08",
        "2024-05-02T08", "回款备注", "下步", "操作员", "2024-08-01", "2024-08-02", "p_1", "f_2024",
        "e_1", "insuredPhone", "owner", "nextAction"}) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace qelvan::ai
