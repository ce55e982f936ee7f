/*
 * Builds the chat messages sent to the model service for a drafting purpose. A case record is
 * rendered line by line from a fixed list of allowed fields, then its payment entries and its most
 * recent follow-ups. The result is wrapped in a prompt with the purpose's title, an optional extra
 * instruction and a closing request, and paired with the fixed system prompt. With an image, the
 * user content becomes a text part plus an image_url part; otherwise it is plain text.
 */
#include "app/rules/ai.hpp"

#include "app/formats/json_writer.hpp"
#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan::ai {
namespace {

//! The case fields that may reach the model service, with their labels, in prompt order.
const std::vector<std::pair<const char*, const char*>> FACT_FIELDS = {
    {"案件编号", "caseNo"},         {"赔案号", "claimNo"},
    {"被保险人", "insured"},        {"险种", "type"},
    {"出险日期", "accidentDate"},   {"赔付日期", "payDate"},
    {"赔付金额", "paidAmount"},     {"追偿标的", "recoverTarget"},
    {"已回款", "paidSum"},          {"被告/第三方责任人", "defendant"},
    {"受理法院", "court"},          {"法院案号", "courtCaseNo"},
    {"立案日期", "filingDate"},     {"开庭日期", "hearingDate"},
    {"执行案号", "execCaseNo"},     {"诉讼时效截止", "limitDate"},
    {"案件状态", "status"},         {"承办律师", "lawyer"},
    {"财产线索", "assetClue"},      {"备注", "memo"},
};

constexpr const char* ENTRY_BULLET = "  · ";
constexpr const char* TEXT_CLOSING = "请输出完整、结构化的中文文书/分析。";
constexpr const char* IMAGE_CLOSING =
    "请识别并核验图片中的单据/票据内容（金额、日期、编号、签章、当事人等），指出与案件信息的"
    "关联与疑点，输出结构化清单。";

//! A stored value as prompt text: text as it is, numbers in shortest round-trip form.
std::string text_of(const Json& value) {
  if (value.is_string() || value.is_number() || value.is_null()) return number_text(value);
  // Arrays and objects go into the prompt as JSON text.
  return json_text(value);
}

const Json& member(const Json& record, const char* key) {
  // A static null lets a reference be returned for a missing member, and a non-object record reads
  // as having no members at all.
  static const Json absent;
  if (!record.is_object()) return absent;
  auto found = record.find(key);
  return found == record.end() ? absent : *found;
}

const Json& entries(const Json& record, const char* key) {
  // A missing or non-array list reads as empty, so the loops below run zero times.
  static const Json none = Json::array();
  const Json& list = member(record, key);
  return list.is_array() ? list : none;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>> PURPOSES = {
    {"complaint", "民事起诉状（草稿）"},
    {"demand_letter", "催收律师函（草稿）"},
    {"case_analysis", "案情分析与追偿策略"},
    {"hearing_outline", "庭审提纲"},
    {"defense_points", "对方抗辩预判与应对要点"},
    {"exec_application", "强制执行申请要点"},
    {"doc_reading", "单据/票据识别与核验"},
};

const char* const SYSTEM_PROMPT =
    "你是保险代位求偿领域的资深法务助手，熟悉财产保险代位求偿诉讼与执行实务。输出要求：中文、结构化、"
    "可直接用于内部工作底稿；引用法条时务必准确，不确定时注明“需人工核对”；不得编造案情事实，"
    "仅依据给出的信息作答。";

const char* const NO_CASE_FACTS = "（未选择具体案件，请给出通用模板，并在占位处标注【待填】）";

// An unknown purpose gets the default purpose's title. The reference points into PURPOSES, which
// lives as long as the program.
const std::string& purpose_title(const std::string& purpose) {
  const std::string* fallback = nullptr;
  for (const auto& [key, title] : PURPOSES) {
    if (key == purpose) return title;
    if (key == DEFAULT_PURPOSE) fallback = &title;
  }
  return *fallback;
}

std::string _case_facts(const Json& record) {
  // A missing or empty record yields the placeholder text that asks for a general template.
  if (!record.is_object() || record.empty()) return NO_CASE_FACTS;
  std::vector<std::string> lines;
  for (const auto& [label, key] : FACT_FIELDS) {
    const Json& value = member(record, key);
    // Only null and empty text are skipped; a paidAmount of 0 or a false value is still listed.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
      continue;
    }
    lines.push_back(std::string("- ") + label + "：" + text_of(value));
  }
  const Json& payments = entries(record, "payments");
  if (!payments.empty()) {
    lines.emplace_back("- 回款记录：");
    for (const Json& payment : payments) {
      lines.push_back(ENTRY_BULLET + text_of(member(payment, "date")) + " " +
                      text_of(member(payment, "amount")) + " 元（" +
                      text_of(member(payment, "method")) + "）");
    }
  }
  const Json& follow_ups = entries(record, "followUps");
  if (!follow_ups.empty()) {
    lines.emplace_back("- 跟进记录（近 5 条）：");
    // The record lists follow-ups oldest first, so the latest five are its last five.
    std::size_t first = follow_ups.size() > FOLLOW_UPS_SENT ? follow_ups.size() - FOLLOW_UPS_SENT : 0;
    for (std::size_t i = first; i < follow_ups.size(); ++i) {
      const Json& follow = follow_ups[i];
      lines.push_back(ENTRY_BULLET + text_of(member(follow, "date")) + " [" +
                      text_of(member(follow, "way")) + "] " + text_of(member(follow, "content")));
    }
  }
  std::string block;
  for (const std::string& line : lines) {
    // Lines are joined with newlines, with none after the last.
    if (!block.empty()) block += '\n';
    block += line;
  }
  return block;
}

Json build_messages(const std::string& purpose, const Json& record, const std::string& extra,
                    const std::optional<std::string>& image) {
  std::string prompt = "任务：生成《" + purpose_title(purpose) + "》。\n\n案件信息：\n" +
                       _case_facts(record) + "\n";
  // The extra instruction is trimmed, so one of only whitespace adds no section.
  std::string instruction = trim(extra);
  if (!instruction.empty()) prompt += "\n补充要求：" + instruction + "\n";
  Json content;
  // An empty image string counts as no image.
  if (image && !image->empty()) {
    prompt += std::string("\n") + IMAGE_CLOSING;
    // The text part comes first, then the image passed by URL, in the multi-part content form.
    content = Json::array({
        {{"type", "text"}, {"text", prompt}},
        {{"type", "image_url"}, {"image_url", {{"url", *image}}}},
    });
  } else {
    prompt += std::string("\n") + TEXT_CLOSING;
    content = prompt;
  }
  // The system message comes first, followed by the single user message.
  return Json::array({
      {{"role", "system"}, {"content", SYSTEM_PROMPT}},
      {{"role", "user"}, {"content", std::move(content)}},
  });
}

}  // namespace qelvan::ai
