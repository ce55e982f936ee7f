// Reading values out of request bodies: amounts and text fields, with clear refusals for values
// of the wrong kind instead of storing them or crashing on them.
#pragma once

#include <string>

#include "app/rules/records.hpp"

namespace qelvan::input {

//! The largest amount, either sign, that an input may carry.
inline constexpr double MAX_AMOUNT = 1e13;

//! The amount under `key` of `data`: absent, null, empty (or blank) text give 0; a number or a
//! text holding a decimal number gives its value. Anything else, and every value that reads as
//! infinity or not-a-number, raises ValidationError("{label}必须是有效的数字"); one beyond
//! ±MAX_AMOUNT raises ValidationError("{label}超出允许范围").
double read_amount(const Json& data, const std::string& key, const std::string& label);

//! The text under `key`: absent → "", null → null, text as it is, a number in its text form;
//! booleans, arrays and objects raise ValidationError("字段「{key}」必须是文本").
Json text_value(const Json& data, const std::string& key);

//! `text_value` with null read as empty text.
std::string text_or_empty(const Json& data, const std::string& key);

//! The value under `key` as display text for messages (numbers in text form, others dumped).
std::string display_text(const Json& data, const std::string& key);

//! True when `data` is an object holding `key`.
bool has(const Json& data, const std::string& key);

}  // namespace qelvan::input
