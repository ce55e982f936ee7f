// Attached files of a case: upload (Base64 in a JSON body), download and removal.
#pragma once

#include "app/api/http/base64.hpp"
#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_UPLOAD_MISSING = "缺少文件名或内容";
inline constexpr const char* MSG_UPLOAD_BAD_NAME = "非法文件名";
inline constexpr const char* MSG_UPLOAD_HIDDEN_CHARACTERS =
    "文件名包含不可见的控制字符，请重命名后再上传";
inline constexpr const char* MSG_UPLOAD_NAME_TOO_LONG = "文件名过长";
inline constexpr const char* MSG_UPLOAD_UNDECODABLE = "文件内容解码失败";
inline constexpr const char* MSG_ATTACHMENT_NOT_FOUND = "附件不存在";
inline constexpr const char* MSG_ATTACHMENT_FILE_MISSING = "附件文件缺失";
inline constexpr const char* DEFAULT_MIME = "application/octet-stream";

//! "文件超过 50MB 上限"
std::string upload_too_large_message();

//! Decodes the body's `content`; `bytes` is set to the decoded bytes. The string kept in the
//! request text is decoded in place (escapes resolved on the fly; the kept string is gone
//! afterwards); otherwise the text form of the value in `body` is decoded into `storage`.
Base64Result decode_upload_content(Call& call, std::string& storage, std::string_view& bytes,
                                   std::size_t max_bytes);

//! POST /api/cases/{case_id}/attachments {filename, content, mime}
void add_attachment(Call& call);
//! GET /api/cases/{case_id}/attachments/{aid}/download
void download_attachment(Call& call);
//! DELETE /api/cases/{case_id}/attachments/{aid}
void del_attachment(Call& call);

}  // namespace qelvan::api
