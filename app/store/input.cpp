/*
 * Reads amounts and text fields out of JSON request objects, turning absent, null and blank values
 * into zero or empty text and refusing values of the wrong kind with ValidationError. Every reader
 * goes through one local lookup that returns null both for a missing key and for data that is not
 * an object, so a non-object body reads as if each field were absent.
 */
#include "app/store/input.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "app/errors.hpp"
#include "app/formats/text.hpp"

namespace qelvan::input {
namespace {

// The returned pointer points into `data` and is valid only while `data` lives and is not changed.
const Json* find(const Json& data, const std::string& key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// A decimal number in text: optional sign, digits with an optional fraction, optional exponent.
std::optional<double> parse_decimal(const std::string& text) {
  std::string_view view = text;
  // A leading '+' is dropped because std::from_chars does not accept it; "+-5" is refused so that
  // two signs cannot stack.
  if (!view.empty() && view.front() == '+') {
    view.remove_prefix(1);
    if (!view.empty() && view.front() == '-') return std::nullopt;
  }
  if (view.empty()) return std::nullopt;
  // The first character after an optional minus must be a digit or '.', which stops from_chars
  // from accepting "inf", "-nan" and the like; a lone "-" fails here too.
  char first = view.front() == '-' && view.size() > 1 ? view[1] : view.front();
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '.')) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value,
                                      std::chars_format::general);
  // The whole text must be used, so "12abc" or "1 2" is refused rather than read as 12 or 1.
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

}  // namespace

double read_amount(const Json& data, const std::string& key, const std::string& label) {
  const Json* value = find(data, key);
  std::optional<double> amount;
  if (!value || value->is_null()) {
    amount = 0.0;
  } else if (value->is_number()) {
    amount = value->get<double>();
  } else if (value->is_string()) {
    std::string text = trim(value->get_ref<const std::string&>());
    // Text that is blank after trimming counts as 0, so "   " gives 0.0.
    amount = text.empty() ? std::optional<double>(0.0) : parse_decimal(text);
  }
  if (!amount || !std::isfinite(*amount)) throw ValidationError(label + "必须是有效的数字");
  // Far beyond any real claim; larger values would let sums over many entries overflow to
  // infinity, which the answers cannot show.
  if (std::fabs(*amount) > MAX_AMOUNT) throw ValidationError(label + "超出允许范围");
  return *amount;
}

Json text_value(const Json& data, const std::string& key) {
  const Json* value = find(data, key);
  if (!value) return "";
  if (value->is_null() || value->is_string()) return *value;
  if (value->is_number()) return number_text(*value);
  throw ValidationError("字段「" + key + "」必须是文本");
}

std::string text_or_empty(const Json& data, const std::string& key) {
  Json value = text_value(data, key);
  // text_value returns only null or a string, so the get cannot meet another kind.
  return value.is_null() ? std::string() : value.get<std::string>();
}

std::string display_text(const Json& data, const std::string& key) {
  const Json* value = find(data, key);
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return number_text(*value);
}

bool has(const Json& data, const std::string& key) { return find(data, key) != nullptr; }

}  // namespace qelvan::input
