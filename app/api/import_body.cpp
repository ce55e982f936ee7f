#include "app/api/import_body.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace qelvan::api {
namespace {

//! What a member's value is, as far as finding the list goes.
enum class ValueKind { absent, null, array, object, other };

//! Reads the SAX events of an import body, keeping track of which member of the top object (and
//! of a `data` object inside it) is being read. Without a target it records what the members
//! `cases`, `data` and `data.cases` hold last; with one it builds each item of the target list
//! and hands it to the sink.
class ImportBodyReader {
 public:
  explicit ImportBodyReader(const ImportItemsAt* target = nullptr,
                            const std::function<void(Json&)>* sink = nullptr)
      : target_(target), sink_(sink) {}

  std::optional<ImportItemsAt> found() const {
    if (cases_kind_ != ValueKind::absent && cases_kind_ != ValueKind::null) {
      if (cases_kind_ != ValueKind::array) return std::nullopt;
      return ImportItemsAt{false, cases_at_, 0};
    }
    if (!data_is_object_ || data_cases_kind_ != ValueKind::array) return std::nullopt;
    return ImportItemsAt{true, data_at_, data_cases_at_};
  }

  // ---- the SAX interface of nlohmann::json ----
  bool null() { return scalar(Json(nullptr), ValueKind::null); }
  bool boolean(bool value) { return scalar(Json(value), ValueKind::other); }
  bool number_integer(Json::number_integer_t value) {
    return scalar(Json(value), ValueKind::other);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar(Json(value), ValueKind::other);
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return scalar(Json(value), ValueKind::other);
  }
  bool string(Json::string_t& value) { return scalar(Json(std::move(value)), ValueKind::other); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object(), ValueKind::object); }
  bool start_array(std::size_t) { return open(Json::array(), ValueKind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (building()) {
      // As a parsed object has it: a repeated key keeps its place and takes the later value.
      slot_ = &(*stack_.back())[name];
      return true;
    }
    if (depth_ == 1) {
      root_key_ = name;
      data_key_.clear();
      if (name == "cases") ++cases_seen_;
      if (name == "data") ++data_seen_;
    } else if (depth_ == 2 && in_data_object_) {
      data_key_ = name;
      if (name == "cases") ++data_cases_seen_;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool building() const { return list_depth_ > 0 && depth_ > list_depth_; }

  //! A member value begins at the current depth (a scalar, or a structure about to open).
  void note_member(ValueKind kind) {
    if (depth_ == 1) {
      if (root_key_ == "cases") {
        cases_kind_ = kind;
        cases_at_ = cases_seen_;
      } else if (root_key_ == "data") {
        data_is_object_ = kind == ValueKind::object;
        data_at_ = data_seen_;
        data_cases_kind_ = ValueKind::absent;
      }
    } else if (depth_ == 2 && in_data_object_ && data_key_ == "cases") {
      data_cases_kind_ = kind;
      data_cases_at_ = data_cases_seen_;
    }
  }

  //! True when the structure opening now at the current depth is the target list.
  bool is_target_list() const {
    if (target_ == nullptr) return false;
    if (!target_->in_data) {
      return depth_ == 1 && root_key_ == "cases" && cases_seen_ == target_->occurrence;
    }
    return depth_ == 2 && in_data_object_ && data_key_ == "cases" &&
           data_seen_ == target_->occurrence && data_cases_seen_ == target_->inner_occurrence;
  }

  //! Puts `value` where the item being built expects its next value; its address there.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      item_ = std::move(value);
      return &item_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  void hand_over() {
    (*sink_)(item_);
    item_ = Json();
  }

  bool scalar(Json&& value, ValueKind kind) {
    if (building() || (list_depth_ > 0 && depth_ == list_depth_)) {
      place(std::move(value));
      if (stack_.empty()) hand_over();  // an item that is a single value
      return true;
    }
    note_member(kind);
    return true;
  }

  bool open(Json&& empty, ValueKind kind) {
    if (building() || (list_depth_ > 0 && depth_ == list_depth_)) {
      stack_.push_back(place(std::move(empty)));
      ++depth_;
      return true;
    }
    note_member(kind);
    if (kind == ValueKind::array && is_target_list()) list_depth_ = depth_ + 1;
    if (depth_ == 1) in_data_object_ = root_key_ == "data" && kind == ValueKind::object;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (list_depth_ > 0 && depth_ >= list_depth_) {
      stack_.pop_back();
      if (stack_.empty()) hand_over();
      return true;
    }
    if (list_depth_ > 0 && depth_ == list_depth_ - 1) list_depth_ = 0;  // the list has ended
    if (depth_ == 1) in_data_object_ = false;
    return true;
  }

  const ImportItemsAt* target_;
  const std::function<void(Json&)>* sink_;

  int depth_ = 0;  // structures open around the next event
  std::string root_key_;
  std::string data_key_;
  bool in_data_object_ = false;
  int cases_seen_ = 0;
  int data_seen_ = 0;
  int data_cases_seen_ = 0;

  ValueKind cases_kind_ = ValueKind::absent;
  int cases_at_ = 0;
  bool data_is_object_ = false;
  int data_at_ = 0;
  ValueKind data_cases_kind_ = ValueKind::absent;
  int data_cases_at_ = 0;

  int list_depth_ = 0;  // depth inside the target list while it is read, else 0
  Json item_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

}  // namespace

std::optional<ImportItemsAt> find_import_items(std::string_view text) {
  ImportBodyReader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return reader.found();
}

void for_each_import_item(std::string_view text, const ImportItemsAt& at,
                          const std::function<void(Json&)>& sink) {
  ImportBodyReader reader(&at, &sink);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
    throw std::runtime_error("import body became unreadable between its two readings");
  }
}

}  // namespace qelvan::api
