// Attachment upload, download and removal: input checks in their order, the size limit at
// its exact edge, lenient Base64, stored names and folders, and the download's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api_fixture.hpp"
#include "app/api/attachment_endpoints.hpp"
#include "app/api/attachment_store.hpp"
#include "app/formats/file_names.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "guard/file_primitives.hpp"

namespace qelvan::api::testing {
namespace {

// Fixture that signs in one handler of a fresh tenant and creates one case; every test uploads
// under that case through base_, and the helpers read the case's folder on disk directly so it can
// be compared with what the API reports.
class AttachmentTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    tenant_ = make_tenant("T");
    make_user("alice", "handler", tenant_);
    token_ = sign_in("alice");
    // The case id is also the last folder level under the files root, so case_folder() depends on
    // it.
    case_id_ = create_case(token_, "F-1")["id"];
    base_ = "/api/cases/" + case_id_ + "/attachments";
  }

  Answer upload(const Json& body) { return post(base_, body, token_); }

  // Files root, then tenant, then case: tests that expect nothing written rely on this folder
  // being absent or empty.
  std::string case_folder() const { return layout().files + "/" + tenant_ + "/" + case_id_; }

  std::vector<std::string> stored_names() const {
    std::vector<std::string> names;
    // Before the first successful upload the folder need not exist; an empty list is returned
    // instead of iterating a missing directory.
    if (!files::exists(case_folder())) return names;
    // path_of_text and text_of_path convert between text and filesystem paths, so names with CJK
    // characters compare equal to the uploaded strings.
    for (const auto& entry : std::filesystem::directory_iterator(path_of_text(case_folder()))) {
      names.push_back(text_of_path(entry.path().filename()));
    }
    return names;
  }

  std::string tenant_, token_, case_id_, base_;
};

TEST_F(AttachmentTest, UploadStoresTheFileAndTheRecord) {
  // The explicit length 10 keeps the embedded NUL and the 0xff byte, so the round trip checks
  // binary content, not only text.
  std::string bytes("PDF\0bytes\xff", 10);
  // The spaces around the name are expected to be trimmed from the record, while the inner space
  // stays.
  Answer answer = upload({{"filename", "  起诉状 v2.pdf "}, {"content", base64_encode(bytes)}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json& attachment = answer.json["attachment"];
  std::vector<std::string> keys;
  for (const auto& item : attachment.items()) keys.push_back(item.key());
  // The order of the attachment object's keys is part of the answer, so it is compared as a
  // sequence, not as a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "size", "mime"}));
  EXPECT_EQ(attachment["filename"], "起诉状 v2.pdf");
  EXPECT_EQ(attachment["size"], 10);
  // With no mime in the body the record gets application/octet-stream; the last upload below shows
  // that a given mime is kept.
  EXPECT_EQ(attachment["mime"], "application/octet-stream");

  std::vector<std::string> names = stored_names();
  ASSERT_EQ(names.size(), 1u);
  // A stored file name is eight lowercase hex characters, then "_" and the trimmed name.
  EXPECT_TRUE(lower_hex(names[0].substr(0, 8), 8)) << names[0];
  EXPECT_EQ(names[0].substr(8), "_起诉状 v2.pdf");
  EXPECT_EQ(files::read_all(case_folder() + "/" + names[0]), bytes);
  Json row = store().get_attachment(attachment["id"], std::nullopt);
  // The record keeps a path relative to the data root with "/" separators, while case_folder() is
  // absolute.
  EXPECT_EQ(row["stored_path"], "files/" + tenant_ + "/" + case_id_ + "/" + names[0]);
  // A record written by an earlier Windows build, with "\", still finds its file.
  store().connection().execute(
      "UPDATE attachments SET stored_path = ? WHERE id = ?",
      {"files\\" + tenant_ + "\\" + case_id_ + "\\" + names[0], attachment["id"].get<std::string>()});
  // The download works with the backslash path just written, so both separators resolve to the
  // same file.
  Answer download =
      get(base_ + "/" + attachment["id"].get<std::string>() + "/download", token_);
  EXPECT_EQ(download.status, 200) << download.body;
  EXPECT_EQ(download.body, bytes);

  // The audit entry names the case as its entity and carries the trimmed file name as its detail.
  Json audit = last_audit("attachment.add");
  EXPECT_EQ(audit["entity_id"], case_id_);
  EXPECT_EQ(audit["detail"], "起诉状 v2.pdf");

  Answer typed = upload({{"filename", "a.png"}, {"content", "eA=="}, {"mime", "image/png"}});
  EXPECT_EQ(typed.json["attachment"]["mime"], "image/png");
}

// Each "案" is three UTF-8 bytes, so cjk_name(n) is 3n bytes long; the length checks depend on
// that.
std::string cjk_name(int characters) {
  std::string name;
  for (int i = 0; i < characters; ++i) name += "案";
  return name;
}

// Several cases break an earlier check and a later one at once, so the message received shows
// which check runs first: presence, then the name, then the stored length, then decoding.
TEST_F(AttachmentTest, InputChecksInTheirOrder) {
  struct Case {
    std::string label;
    Json body;
    std::string error;
    int status;
  };
  const std::vector<Case> cases = {
      {"no name", {{"content", "eA=="}}, "缺少文件名或内容", 400},
      {"blank name", {{"filename", " \u3000 "}, {"content", "eA=="}}, "缺少文件名或内容", 400},
      {"null name", {{"filename", nullptr}, {"content", "eA=="}}, "缺少文件名或内容", 400},
      {"no content", {{"filename", "a.txt"}}, "缺少文件名或内容", 400},
      {"empty content", {{"filename", "a.txt"}, {"content", ""}}, "缺少文件名或内容", 400},
      {"null content", {{"filename", "a.txt"}, {"content", nullptr}}, "缺少文件名或内容", 400},
      {"presence before name", {{"filename", "a/b"}, {"content", ""}}, "缺少文件名或内容", 400},
      {"slash", {{"filename", "a/b.txt"}, {"content", "eA=="}}, "非法文件名", 400},
      {"backslash", {{"filename", "a\\b.txt"}, {"content", "eA=="}}, "非法文件名", 400},
      {"dot dot", {{"filename", ".."}, {"content", "eA=="}}, "非法文件名", 400},
      {"dot dot inside", {{"filename", "a..b.pdf"}, {"content", "eA=="}}, "非法文件名", 400},
      {"nul byte",
       {{"filename", std::string("a\0b.txt", 7)}, {"content", "eA=="}},
       "非法文件名",
       400},
      {"name before decoding", {{"filename", "../x"}, {"content", "*"}}, "非法文件名", 400},
      // 83 CJK characters are 249 bytes: with the stored name's 9-byte prefix past 255.
      {"stored name too long", {{"filename", cjk_name(83)}, {"content", "eA=="}}, "文件名过长", 400},
      {"incomplete group", {{"filename", "a.txt"}, {"content", "eA="}}, "文件内容解码失败", 400},
      {"single character", {{"filename", "a.txt"}, {"content", "e"}}, "文件内容解码失败", 400},
      {"not ascii", {{"filename", "a.txt"}, {"content", "eA==中"}}, "文件内容解码失败", 400},
      {"not text", {{"filename", "a.txt"}, {"content", 12345}}, "文件内容解码失败", 400},
  };
  // Each refused upload must also leave no file and no audit row, which is checked once after the
  // loop.
  for (const Case& c : cases) {
    Answer answer = upload(c.body);
    EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body;
    EXPECT_EQ(answer.error(), c.error) << c.label;
  }
  EXPECT_TRUE(stored_names().empty());
  EXPECT_TRUE(audit_rows("attachment.add").empty());

  // 82 characters are 246 bytes; with the 9-byte prefix the stored name is exactly 255 bytes, the
  // longest accepted.
  Answer longest = upload({{"filename", cjk_name(82)}, {"content", "eA=="}});
  EXPECT_EQ(longest.status, 200) << "246 bytes still fit with the prefix";

  // Nothing is stripped: a data-URL prefix is decoded along with the data.
  Answer data_url = upload({{"filename", "a.txt"}, {"content", "data:text/plain;base64,eA=="}});
  // The size 16 follows if ':', ';' and ',' are skipped: the 22 alphabet characters left form five
  // full groups (15 bytes) and a two-character tail (1 byte).
  EXPECT_EQ(data_url.status, 200);
  EXPECT_EQ(data_url.json["attachment"]["size"], 16);
}

// The disk fills during the write and the clean-up is refused too: the log must name the
// write's failure, which is what went wrong.
TEST_F(AttachmentTest, FailedWriteIsLoggedEvenWhenItsCleanUpFails) {
  // A ring buffer holding the last 32 formatted lines is added to the logger only for this upload
  // and popped right after, so later tests keep the logger's own sinks.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  state().logger->sinks().push_back(sink);
  // The file primitives are one global table; a copy is saved and put back right after the upload,
  // before any assertion can end the test early.
  guard::FilePrimitives saved = guard::primitives();
  // Whatever path the store asks for, fopen opens /dev/full instead, where writes fail with
  // ENOSPC.
  guard::primitives().fopen = [](const char*, const char* mode) {
    return guard::native_primitives().fopen("/dev/full", mode);
  };
  // The removal of the partial file fails too and sets errno to EACCES; the logged line must still
  // carry ENOSPC, so the clean-up's errno must not replace the write's.
  guard::primitives().path_unlink = [](const char*, bool) {
    errno = EACCES;
    return -1;
  };
  Answer answer = upload({{"filename", "a.txt"}, {"content", base64_encode(std::string(8192, 'x'))}});
  guard::primitives() = saved;
  state().logger->sinks().pop_back();

  EXPECT_EQ(answer.status, 500);
  std::string failure_line;
  // The last log line holding the request-failure text is kept, in case several lines are written.
  for (const std::string& line : sink->last_formatted()) {
    if (line.find("请求处理失败") != std::string::npos) failure_line = line;
  }
  EXPECT_NE(failure_line.find(std::strerror(ENOSPC)), std::string::npos) << failure_line;
  // A failed upload writes no audit row.
  EXPECT_TRUE(audit_rows("attachment.add").empty());
}

// The case id names no case; "e" still gets the decode error rather than 404, so content is
// decoded before the case is looked up, and neither request creates the tenant's folder.
TEST_F(AttachmentTest, DecodingBeforeTheCaseLookup) {
  Answer bad = post("/api/cases/c_000000000000/attachments",
                    {{"filename", "a.txt"}, {"content", "e"}}, token_);
  EXPECT_EQ(bad.error(), "文件内容解码失败");
  Answer missing = post("/api/cases/c_000000000000/attachments",
                        {{"filename", "a.txt"}, {"content", "eA=="}}, token_);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "案件不存在");
  EXPECT_FALSE(files::exists(layout().files + "/" + tenant_));
}

TEST_F(AttachmentTest, Base64WithLineBreaksEscapesAndPadding) {
  std::string bytes;
  // The low byte of i * 7 gives 300 bytes spread over the byte range, including values above 0x7f.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  std::string encoded = base64_encode(bytes);
  std::string wrapped;
  // Wraps the Base64 at 76 characters per line with CRLF; the decoder has to skip the line breaks
  // for the size to come out as 300.
  for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  Answer lines = upload({{"filename", "lines.bin"}, {"content", wrapped}});
  ASSERT_EQ(lines.status, 200) << lines.body;
  EXPECT_EQ(lines.json["attachment"]["size"], 300);

  // Written by hand: "\/" and "\u0041" escapes inside the JSON string decode as "/" and "A".
  std::string raw_body = R"({"filename":"esc.bin","content":"\/w\u0041\u0041 \t"})";
  Answer escaped = post_text(base_, raw_body, "application/json", token_);
  ASSERT_EQ(escaped.status, 200) << escaped.body;
  EXPECT_EQ(escaped.json["attachment"]["size"], 3);
  // An escape that yields a non-ASCII character after valid data is refused, not skipped, just
  // like the raw "中" in the table above.
  std::string non_ascii_escape = R"({"filename":"u.bin","content":"eA==\u00e9"})";
  EXPECT_EQ(post_text(base_, non_ascii_escape, "application/json", token_).error(),
            "文件内容解码失败");

  // Files are matched by the name after the random prefix; the refused upload left no file to
  // match.
  for (const auto& name : stored_names()) {
    if (name.ends_with("_esc.bin")) {
      EXPECT_EQ(files::read_all(case_folder() + "/" + name), std::string("\xff\x00\x00", 3));
    }
    if (name.ends_with("_lines.bin")) {
      EXPECT_EQ(files::read_all(case_folder() + "/" + name), bytes);
    }
  }
}

TEST_F(AttachmentTest, SizeLimitAtItsExactEdge) {
  // 52428800 is 50 × 1024 × 1024, the limit the refusal message gives in MB.
  const std::size_t limit = 52428800;
  // Zero bytes encode as "A"s: limit = 3 × 17476266 + 2.
  std::string exact(limit / 3 * 4, 'A');
  exact += "AAA=";
  Answer accepted = upload({{"filename", "big.bin"}, {"content", exact}});
  ASSERT_EQ(accepted.status, 200) << accepted.body.substr(0, 200);
  EXPECT_EQ(accepted.json["attachment"]["size"], limit);
  // clear and shrink_to_fit free the roughly 70 MB string before the next string of the same size
  // is built.
  exact.clear();
  exact.shrink_to_fit();

  // (limit + 1) / 3 = 17476267 full groups decode to 52428801 bytes, one byte over the limit.
  std::string over((limit + 1) / 3 * 4, 'A');
  Answer refused = upload({{"filename", "bigger.bin"}, {"content", over}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "文件超过 50MB 上限");
  // The refused upload writes nothing, so only the accepted file is there, and stat confirms the
  // full limit reached the disk.
  ASSERT_EQ(stored_names().size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat((case_folder() + "/" + stored_names()[0]).c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), limit);
}

TEST_F(AttachmentTest, DownloadUnderTheUploadedName) {
  std::string bytes = "合同内容 contract";
  std::string id = upload({{"filename", "合同 \"最终\".txt"}, {"content", base64_encode(bytes)}})
                       .json["attachment"]["id"];
  // '"' cannot be part of a file name on Windows: there the file on disk has "_" instead.
  ASSERT_EQ(stored_names().size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(stored_names()[0].substr(8), "_合同 _最终_.txt");
#else
  EXPECT_EQ(stored_names()[0].substr(8), "_合同 \"最终\".txt");
#endif
  Answer answer = get(base_ + "/" + id + "/download", token_);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, bytes);
  // Read off the wire: the client library would decode the percent escapes.
  std::string raw =
      send_raw(port(), "GET " + base_ + "/" + id +
                           "/download HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nAuthorization: Bearer " + token_ + "\r\nConnection: close\r\n\r\n");
  // The plain filename has "_" for each non-ASCII character and each '"' (合同 gives "__", the
  // quoted 最终 gives "____"), while filename* percent-encodes the UTF-8 bytes, a space as %20 and
  // '"' as %22.
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"__ ____.txt\"; "
                     "filename*=UTF-8''%E5%90%88%E5%90%8C%20%22%E6%9C%80%E7%BB%88%22.txt\r\n"),
            std::string::npos)
      << raw;
  // The body is the file's bytes, not the usual JSON answer with an ok field.
  EXPECT_FALSE(answer.json.is_object() && answer.json.contains("ok"));

  std::string other_case = create_case(token_, "F-2")["id"];
  // The attachment is looked up together with the case in the path, so an id under another case
  // answers as if no such attachment existed.
  Answer wrong_case = get("/api/cases/" + other_case + "/attachments/" + id + "/download", token_);
  EXPECT_EQ(wrong_case.status, 404);
  EXPECT_EQ(wrong_case.error(), "附件不存在");
  EXPECT_EQ(get(base_ + "/at_000000000000/download", token_).error(), "附件不存在");

  // An upload that decodes to nothing is an empty file, downloaded as such.
  std::string empty =
      upload({{"filename", "empty.txt"}, {"content", "===="}}).json["attachment"]["id"];
  // "====" is padding only and decodes to zero bytes; it passes the presence check because the raw
  // text is not empty.
  Answer nothing = get(base_ + "/" + empty + "/download", token_);
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.body, "");

  // Every file except the empty one is removed from disk while its record stays, so the download
  // finds the record but no file and answers with its own message.
  for (const std::string& name : stored_names()) {
    if (!name.ends_with("empty.txt")) files::remove_file(case_folder() + "/" + name);
  }
  Answer vanished = get(base_ + "/" + id + "/download", token_);
  EXPECT_EQ(vanished.status, 404);
  EXPECT_EQ(vanished.error(), "附件文件缺失");
}

TEST_F(AttachmentTest, DeleteRemovesRecordAndFile) {
  std::string id = upload({{"filename", "x.txt"}, {"content", "eA=="}}).json["attachment"]["id"];
  ASSERT_EQ(stored_names().size(), 1u);
  // Neither delete below may change the number of audit rows counted here.
  std::size_t rows = store().audit_logs(std::nullopt, -1).size();
  EXPECT_EQ(del(base_ + "/" + id, token_).json, Json({{"ok", true}}));
  EXPECT_TRUE(stored_names().empty());
  EXPECT_TRUE(store().get_attachment(id, std::nullopt).is_null());
  // A second delete of the same id still answers 200.
  EXPECT_EQ(del(base_ + "/" + id, token_).status, 200);  // already gone
  EXPECT_EQ(store().audit_logs(std::nullopt, -1).size(), rows);

  std::string second =
      upload({{"filename", "y.txt"}, {"content", "eQ=="}}).json["attachment"]["id"];
  // The record stays while its only file is removed from disk first; deleting the record still
  // succeeds.
  files::remove_file(case_folder() + "/" + stored_names()[0]);
  EXPECT_EQ(del(base_ + "/" + second, token_).status, 200);  // file already missing
}

// A name must read as what it is: characters that hide or turn text around are refused, and a
// name Windows keeps for a device is stored and offered for saving only behind a prefix.
TEST_F(AttachmentTest, NamesThatLieAreRefused) {
  const std::string message = "文件名包含不可见的控制字符，请重命名后再上传";
  // Each name holds one bidirectional formatting character or one C0, C1 or DEL control; every one
  // must be refused with the same message.
  const std::pair<const char*, std::string> refused[] = {
      {"right-to-left override", "a\u202Egnp.exe"},
      {"left-to-right embedding", "a\u202Ab.txt"},
      {"pop directional formatting", "a\u202Cb.txt"},
      {"isolates", "\u2066a\u2069.txt"},
      {"first strong isolate", "a\u2068b.txt"},
      {"arabic letter mark", "a\u061Cb.txt"},
      {"left-to-right mark", "a\u200Eb.txt"},
      {"right-to-left mark", "a\u200Fb.txt"},
      {"line break inside", "a\r\nb.txt"},
      {"tab inside", "a\tb.txt"},
      {"other C0 control", "a\x1B[31mb.txt"},
      {"DEL", "a\x7F" "b.txt"},
      {"C1 next line", "a\u0085b.txt"},
      {"C1 control sequence introducer", "a\u009Bb.txt"},
  };
  for (const auto& [label, name] : refused) {
    Answer answer = upload({{"filename", name}, {"content", "eA=="}});
    EXPECT_EQ(answer.status, 400) << label;
    EXPECT_EQ(answer.error(), message) << label;
  }
  // None of the refused names leaves a file or an audit row.
  EXPECT_TRUE(stored_names().empty());
  EXPECT_TRUE(audit_rows("attachment.add").empty());

  // Joiners and other visible-less marks that change no direction are no controls.
  EXPECT_EQ(upload({{"filename", "报告\u200D版.txt"}, {"content", "eA=="}}).status, 200);
}

TEST_F(AttachmentTest, DeviceNamesNeverBecomeAFileNameOrASavedDownload) {
  // The second value is the name offered in the download header: device names with or without an
  // extension, in any case, with a space before the dot or with a trailing dot get a leading "_",
  // while CONSOLE and COM10 pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"CON", "_CON"},
      {"aux.txt", "_aux.txt"},
      {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"nul .log", "_nul .log"},
      {"com1.", "_com1."},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"com10.txt", "com10.txt"},
  };
  for (const auto& [name, offered] : cases) {
    Answer answer = upload({{"filename", name}, {"content", "eA=="}});
    ASSERT_EQ(answer.status, 200) << name << answer.body;
    // The record keeps the name as uploaded; the file on disk has its random prefix.
    EXPECT_EQ(answer.json["attachment"]["filename"], name);
    Json row = store().get_attachment(answer.json["attachment"]["id"], std::nullopt);
    std::string stored = row["stored_path"].get<std::string>();
    // The file name is what follows the last '/', since records use "/" on every system.
    stored = stored.substr(stored.rfind('/') + 1);
    std::string tail = "_" + name;
#ifdef _WIN32
    // Windows drops a trailing dot: there the stored name has "_" in its place.
    if (tail.ends_with('.')) tail.back() = '_';
#endif
    EXPECT_TRUE(stored.ends_with(tail)) << stored;
    // Whatever was uploaded, the hex prefix keeps the stored name from being a device name.
    EXPECT_FALSE(is_reserved_device_name(stored)) << stored;

    Answer download =
        get(base_ + "/" + answer.json["attachment"]["id"].get<std::string>() + "/download", token_);
    ASSERT_EQ(download.status, 200) << name;
    // (The client library hands the header over with its percent escapes decoded.)
    EXPECT_EQ(download.header("Content-Disposition"),
              "attachment; filename=\"" + offered + "\"; filename*=UTF-8''" + offered)
        << name;
  }
}

// A record made before names were checked still offers a name without its hidden characters.
TEST_F(AttachmentTest, OlderRecordsAreOfferedWithoutHiddenCharacters) {
  // The record is uploaded under a plain name and then rewritten directly in the database, past
  // the upload checks, to stand for a record made before them.
  std::string id = upload({{"filename", "aexe.png"}, {"content", "eA=="}}).json["attachment"]["id"];
  store().connection().execute("UPDATE attachments SET filename = ? WHERE id = ?",
                               {std::string("a\u202Egnp.exe"), id});
  Answer download = get(base_ + "/" + id + "/download", token_);
  ASSERT_EQ(download.status, 200);
  // The U+202E character is dropped from both forms of the name, leaving the stored characters in
  // the order they were written.
  EXPECT_EQ(download.header("Content-Disposition"),
            "attachment; filename=\"agnp.exe\"; filename*=UTF-8''agnp.exe");
}

TEST_F(AttachmentTest, DownloadsThatWouldRunAsAPageAreSentAsBytes) {
  // Names with these page and script extensions are sent as octet-stream, while png, txt and pdf
  // get their own types.
  const std::pair<std::string, std::string> cases[] = {
      {"page.html", "application/octet-stream"},
      {"PAGE.HTM", "application/octet-stream"},
      {"drawing.svg", "application/octet-stream"},
      {"doc.xhtml", "application/octet-stream"},
      {"feed.xml", "application/octet-stream"},
      {"tool.js", "application/octet-stream"},
      {"photo.png", "image/png"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"judgement.pdf", "application/pdf"},
  };
  const std::string script = "<script>alert(document.cookie)</script>";
  for (const auto& [name, type] : cases) {
    // Every upload claims text/html; the download type follows the name's extension, not this
    // claimed mime.
    std::string id = upload({{"filename", name}, {"content", base64_encode(script)}, {"mime", "text/html"}})
                         .json["attachment"]["id"];
    Answer download = get(base_ + "/" + id + "/download", token_);
    ASSERT_EQ(download.status, 200) << name;
    EXPECT_EQ(download.header("Content-Type"), type) << name;
    // nosniff comes with every download, whatever its type.
    EXPECT_EQ(download.header("X-Content-Type-Options"), "nosniff") << name;
    EXPECT_EQ(download.header("Content-Disposition"),
              "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name)
        << name;
    EXPECT_EQ(download.body, script) << name;
  }
}

// Calls the store's helpers directly, with no server and no fixture.
TEST(AttachmentStore, DispositionAndNames) {
  EXPECT_EQ(attachment_disposition("report.pdf"),
            "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
  // Each of the three CJK characters becomes "_" in the plain filename, while filename* carries
  // their UTF-8 bytes percent-encoded.
  EXPECT_EQ(attachment_disposition("起诉状.docx"),
            "attachment; filename=\"___.docx\"; "
            "filename*=UTF-8''%E8%B5%B7%E8%AF%89%E7%8A%B6.docx");
  // Single dots are allowed; ".." anywhere in the name is refused.
  EXPECT_TRUE(upload_name_allowed("a.b.c"));
  EXPECT_FALSE(upload_name_allowed("a..b"));
  Layout layout;
#ifdef _WIN32
  const std::string root = "C:\\data\\";
#else
  const std::string root = "/data/";
#endif
  // layout.root is the root without its trailing separator, and layout.files is the files folder
  // under it.
  layout.root = root.substr(0, root.size() - 1);
  layout.files = root + "files";
  // A tenant or case id that would step out of the files folder throws instead of giving a path.
  EXPECT_THROW(new_stored_file(layout, "../t", "c_1", "a.txt"), std::invalid_argument);
  EXPECT_THROW(new_stored_file(layout, "t_1", "..", "a.txt"), std::invalid_argument);
  StoredFile file = new_stored_file(layout, "t_1", "c_1", "a.txt");
  // relative is "files/t_1/c_1/" (14 characters), then 8 hex characters, then "_" and the name
  // from offset 22.
  EXPECT_EQ(file.relative.substr(0, 14), "files/t_1/c_1/");
  EXPECT_TRUE(lower_hex(file.relative.substr(14, 8), 8)) << file.relative;
  EXPECT_EQ(file.relative.substr(22), "_a.txt");
  // The record's path has "/" on both systems, the path on disk the system's separator.
#ifdef _WIN32
  EXPECT_EQ(file.path, root + "files\\t_1\\c_1\\" + file.relative.substr(14));
  EXPECT_EQ(file.folder, root + "files\\t_1\\c_1");
#else
  EXPECT_EQ(file.path, root + file.relative);
  EXPECT_EQ(file.folder, root + "files/t_1/c_1");
#endif
  // A name Windows cannot give a file is stored under one it can there.
  StoredFile quoted = new_stored_file(layout, "t_1", "c_1", "a\"b\".txt");
#ifdef _WIN32
  EXPECT_EQ(quoted.relative.substr(22), "_a_b_.txt");
#else
  EXPECT_EQ(quoted.relative.substr(22), "_a\"b\".txt");
#endif
  // Paths that climb out of the data root, with either separator, and absolute paths give no path
  // at all.
  EXPECT_EQ(stored_file_path(layout, "files/../../etc/passwd"), std::nullopt);
  EXPECT_EQ(stored_file_path(layout, "files\\..\\..\\etc\\passwd"), std::nullopt);
  EXPECT_EQ(stored_file_path(layout, "/etc/passwd"), std::nullopt);
  // Records keep "/"; a database written by an earlier Windows build has "\": both are read.
  for (const char* relative : {"files/t/c/x", "files\\t\\c\\x"}) {
#ifdef _WIN32
    EXPECT_EQ(stored_file_path(layout, relative), std::optional<std::string>(root + "files\\t\\c\\x"));
#else
    EXPECT_EQ(stored_file_path(layout, relative), std::optional<std::string>(root + "files/t/c/x"));
#endif
  }
}

}  // namespace
}  // namespace qelvan::api::testing
