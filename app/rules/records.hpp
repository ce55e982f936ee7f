// Shared vocabularies, record ids and the record shapes the store hands out.
//
// Every column-to-camelCase mapping of the system lives here (case record, entries, payment-list
// row, public user), so a renamed column is changed in one place.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvan {

using ordered_json = nlohmann::ordered_json;
using Json = nlohmann::ordered_json;

//! An ordered mapping of text to text (role key → label, record key → column).
using TextPairs = std::vector<std::pair<std::string, std::string>>;

//! Case statuses, in the order the page offers them.
extern const std::vector<std::string> STATUSES;
//! Insurance types.
extern const std::vector<std::string> TYPES;
//! How a recovery came in.
extern const std::vector<std::string> PAY_METHODS;
//! Expense types.
extern const std::vector<std::string> EXPENSE_TYPES;
//! How a follow-up was made.
extern const std::vector<std::string> FOLLOW_WAYS;
//! Role key → Chinese label, in order.
extern const TextPairs ROLES;
//! The 24 writable case fields: record key → column, in update order.
extern const TextPairs CASE_FIELDS;

//! True when `value` is a member of `vocabulary`.
bool is_member(const std::vector<std::string>& vocabulary, std::string_view value);
//! True when `role` is a key of ROLES.
bool is_role(std::string_view role);
//! The refusal of a role that is not a key of ROLES: "非法角色「{role}」".
std::string unknown_role_message(std::string_view role);
//! ROLES as a JSON object in order (for the meta record).
ordered_json roles_json();
//! A vocabulary as a JSON array (for the meta record).
ordered_json vocabulary_json(const std::vector<std::string>& vocabulary);

//! A new record id: `prefix` + 12 random lowercase hex digits. Thread-safe.
std::string uid(std::string_view prefix);
//! Local time to the second, YYYY-MM-DDTHH:MM:SS (from qelvan::clock).
std::string now_iso();

//! The text member `key` of an object record; "" when the record is no object, the member is
//! missing or it is no text.
std::string string_member(const Json& record, const char* key);

//! A number written as text: doubles in shortest round-trip form with ".0" when whole
//! (386000.0), integers as they are (0); text is returned unchanged, null as empty text.
//! Numbers are written as in every answer (see app/formats/json_writer.hpp).
std::string number_text(const ordered_json& value);

// Record shapes as key → column lists, in key order. The Json shapes below and the streamed
// lists (app/store/case_list.hpp) are both written from these.

//! The case record's first 29 keys: id, tenantId, the 24 CASE_FIELDS, createdAt, updatedAt,
//! createdBy.
const TextPairs& case_record_columns();
//! Payment entry: id, date, amount, method, note.
const TextPairs& payment_entry_columns();
//! Follow-up entry: id, date, way, content, nextPlan, operator.
const TextPairs& follow_up_entry_columns();
//! Expense entry: id, date, type, amount, note.
const TextPairs& expense_entry_columns();
//! Attachment entry: id, filename, size, mime, uploadedAt, uploadedBy.
const TextPairs& attachment_entry_columns();
//! Payment-list row: pid, cid, date, amount, method, note, caseNo, insured, defendant (the
//! last three are the case's columns case_no, insured, defendant).
const TextPairs& payment_list_columns();

//! The first 29 keys of the case record from a `cases` row.
ordered_json _case_to_dict(const ordered_json& row);
//! Payment entry of a case record: id, date, amount, method, note.
ordered_json payment_entry(const ordered_json& row);
//! Follow-up entry: id, date, way, content, nextPlan, operator.
ordered_json follow_up_entry(const ordered_json& row);
//! Expense entry: id, date, type, amount, note.
ordered_json expense_entry(const ordered_json& row);
//! Attachment entry: id, filename, size, mime, uploadedAt, uploadedBy (never the stored path).
ordered_json attachment_entry(const ordered_json& row);
//! Payment-list row from a payment joined with its case: pid, cid, date, amount, method, note,
//! caseNo, insured, defendant.
ordered_json payment_list_row(const ordered_json& row);
//! The public user shape sent to the page, from any user-shaped record.
ordered_json _pub_user(const ordered_json& user);

}  // namespace qelvan
