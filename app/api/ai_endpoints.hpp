// AI drafting: whether the model service is configured and reachable, whether drafting is
// offered, and the drafting request itself. Nothing of a draft is stored but its audit row.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_AI_DISABLED = "模型能力已在设置中关闭";
inline constexpr const char* MSG_NO_SERVICE = "尚未配置模型服务地址，请在系统设置中填写";
inline constexpr const char* MSG_BAD_IMAGE = "图片格式无效，请上传 PNG/JPG 图片";
inline constexpr const char* MSG_IMAGE_TOO_LARGE = "图片过大（请压缩到 10MB 以内）";
inline constexpr const char* MSG_MODEL_FAILED = "模型调用失败：";
//! Longest accepted image data URL, in characters (14 MiB of text).
inline constexpr std::size_t MAX_IMAGE_CHARS = 14 * 1024 * 1024;
//! Largest drafting request body: the longest image data URL plus 1 MiB for the other members.
inline constexpr std::size_t MAX_GENERATE_BODY = MAX_IMAGE_CHARS + 1024 * 1024;

//! GET /api/server/status — configured, online.
void server_status(Call& call);
//! GET /api/ai/status — ready, aiEnabled.
void ai_status(Call& call);
//! POST /api/ai/generate — content, purpose.
void ai_generate(Call& call);

}  // namespace qelvan::api
