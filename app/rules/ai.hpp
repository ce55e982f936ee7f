// Prompt assembly for AI drafting: the drafting purposes, the system prompt, the case facts and
// the two chat messages sent to the model service. Pure text work: no database, file or network.
//
// Only the facts the drafting needs leave the machine: phone numbers, the handler, the next
// action, expenses, attachments, ids, the tenant, timestamps, payment notes and follow-up plans
// and operators are never written into a message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qelvan::ai {

using Json = nlohmann::ordered_json;

//! Purpose key → title of the document to draft, in the order the page offers them.
extern const std::vector<std::pair<std::string, std::string>> PURPOSES;
//! The purpose whose title every unknown purpose takes.
inline constexpr const char* DEFAULT_PURPOSE = "case_analysis";
//! Content of the system message.
extern const char* const SYSTEM_PROMPT;
//! The case-facts block when no case is chosen.
extern const char* const NO_CASE_FACTS;
//! How many of the latest follow-ups go into the facts.
inline constexpr std::size_t FOLLOW_UPS_SENT = 5;

//! Title of `purpose`; the title of case_analysis for a key outside PURPOSES.
const std::string& purpose_title(const std::string& purpose);

//! The case-facts block for a hydrated case record (null or an empty object: no case).
//! Lines are joined with line feeds, without a final one.
std::string _case_facts(const Json& record);

//! The system message, then the user message. `record` is a hydrated case or null; `extra` the
//! free-text instruction; `image` a data URL, which switches the user content to a text part and
//! an image part (OpenAI chat-completions shapes).
Json build_messages(const std::string& purpose, const Json& record, const std::string& extra = "",
                    const std::optional<std::string>& image = std::nullopt);

}  // namespace qelvan::ai
