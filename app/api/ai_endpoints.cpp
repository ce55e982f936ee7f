#include "app/api/ai_endpoints.hpp"

#include "app/rules/ai.hpp"
#include "app/api/case_endpoints.hpp"
#include "app/platform/server_client.hpp"

namespace qelvan::api {
namespace {

// The settings are read from config.json on every request, so a saved change applies at once.
struct AiSettings {
  std::string server_url;
  bool ai_enabled = true;
};

AiSettings read_settings(const AppState& app) {
  Json config = load_config(app.layout.root);
  AiSettings settings;
  settings.server_url = text_input(config, "server_url");
  auto enabled = config.find("ai_enabled");
  settings.ai_enabled = enabled == config.end() || truthy(*enabled);
  return settings;
}

//! Characters (code points) of UTF-8 text.
std::size_t char_count(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

//! The body's image data URL, none when absent or false; refused when it is no image data URL
//! or too long.
std::optional<std::string> image_input(const Json& body) {
  auto found = body.find("image");
  if (found == body.end() || !truthy(*found)) return std::nullopt;
  if (!found->is_string()) refuse(MSG_BAD_IMAGE);
  const std::string& image = found->get_ref<const std::string&>();
  if (!image.starts_with("data:image/")) refuse(MSG_BAD_IMAGE);
  if (image.size() > MAX_IMAGE_CHARS && char_count(image) > MAX_IMAGE_CHARS) {
    refuse(MSG_IMAGE_TOO_LARGE);
  }
  return image;
}

}  // namespace

void server_status(Call& call) {
  need_user(call);
  AiSettings settings = read_settings(call.app);
  bool configured = !settings.server_url.empty();
  bool online = false;
  if (configured) {
    try {
      online = ai::ping(settings.server_url);
    } catch (...) {
      online = false;  // the status endpoints never fail on the service's account
    }
  }
  call.reply({{"configured", configured}, {"online", online}});
}

void ai_status(Call& call) {
  need_user(call);
  AiSettings settings = read_settings(call.app);
  call.reply({{"ready", !settings.server_url.empty()}, {"aiEnabled", settings.ai_enabled}});
}

void ai_generate(Call& call) {
  const Json& user = need_user(call);
  AiSettings settings = read_settings(call.app);
  if (!settings.ai_enabled) refuse(MSG_AI_DISABLED, 403);

  std::string purpose = text_input(call.body, "purpose");
  if (purpose.empty()) purpose = ai::DEFAULT_PURPOSE;
  std::string case_id = text_input(call.body, "caseId");
  Json record;
  if (!case_id.empty()) {
    record = call.app.store->get_case(case_id, scope(user));
    if (record.is_null()) refuse(MSG_CASE_NOT_FOUND, 404);
  }
  std::string instruction = text_input(call.body, "instruction");
  std::optional<std::string> image = image_input(call.body);
  // Without an http(s) address there is nobody to ask: refuse before building anything to send.
  if (!ai::split_service_url(settings.server_url)) refuse(MSG_NO_SERVICE);

  Json messages = ai::build_messages(purpose, record, instruction, image);
  std::string content;
  try {
    content = ai::ai_chat(settings.server_url, messages, text_input(call.body, "model"));
  } catch (const ai::ServerError& e) {
    refuse(MSG_MODEL_FAILED + std::string(e.what()), 502);
  }
  call.app.store->audit(user, "ai.generate", "case", case_id, "purpose=" + purpose);
  call.reply({{"content", std::move(content)}, {"purpose", purpose}});
}

}  // namespace qelvan::api
