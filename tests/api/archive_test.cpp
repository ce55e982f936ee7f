// The full archive: made on one installation, refused when one byte differs, and restored on a
// fresh data directory giving the same JSON export and the same attachment bytes.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/formats/zip_store.hpp"
#include "app/platform/files.hpp"
#include "app/store/full_archive.hpp"

namespace qelvan::api::testing {
namespace {

class ArchiveTest : public ApiTest {
 protected:
  //! The JSON export of `token`'s scope without the moment it was made.
  Json exported(const std::string& token) {
    Answer answer = get("/api/export/json", token);
    EXPECT_EQ(answer.status, 200);
    Json payload = Json::parse(answer.body);
    payload.erase("exportedAt");
    return payload;
  }
};

TEST(ArchivePaths, OnlyPlainPathsUnderFilesAreWritten) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"files/t_1/c_1/ab12_证据.pdf", true}, {"files/t_1/x", true},
      {"files/t_1", false},                  {"files/../data/qelvan.db", false},
      {"files/t_1/../../x", false},          {"files/t_1//x", false},
      {"/etc/passwd", false},                {"files/t_1/a\\b", false},
      {"files/./x", false},                  {"data/qelvan.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_file_path_safe(c.path), c.safe) << c.path;
  // Names a Linux upload keeps as they are; Windows stores them in a form it accepts, and its
  // restore never writes a colon (a drive or a stream there) nor a name Windows refuses.
  for (const char* path : {"files/C:/x", "files/t_1/c_1/ab12_判决书:第1页?.txt",
                           "files/t_1/c_1/ab12_引号\"星号*.doc", "files/t_1/c_1/ab12_尾随点."}) {
#ifdef _WIN32
    EXPECT_FALSE(archive_file_path_safe(path)) << path;
#else
    EXPECT_TRUE(archive_file_path_safe(path)) << path;
#endif
  }
}

TEST_F(ArchiveTest, AnArchiveMovedToAFreshDataDirectoryBringsEverythingBack) {
  std::string tenant = make_tenant("A");
  make_user("root", "super_admin", std::nullopt);
  make_user("handlerA", "handler", tenant);
  std::string root = sign_in("root");
  std::string handler = sign_in("handlerA");
  std::string case_id = create_case(handler, "A-1")["id"];
  ASSERT_EQ(post("/api/cases/" + case_id + "/payments", {{"amount", 10}}, handler).status, 200);
  const std::string file_bytes = std::string("原始字节\x00\x01\xff", 15);
  Answer uploaded = post("/api/cases/" + case_id + "/attachments",
                         {{"filename", "证据.bin"}, {"content", base64_encode(file_bytes)}}, handler);
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  std::string attachment = uploaded.json["attachment"]["id"];
  // A name with a colon and a question mark: every attachment travels, whatever its name.
  const std::string odd_bytes = "判决书正文";
  Answer odd_upload = post("/api/cases/" + case_id + "/attachments",
                           {{"filename", "判决书:第1页?.txt"}, {"content", base64_encode(odd_bytes)}},
                           handler);
  ASSERT_EQ(odd_upload.status, 200) << odd_upload.body;
  std::string odd_attachment = odd_upload.json["attachment"]["id"];
  Json before = exported(root);

  EXPECT_EQ(get("/api/archive", handler).status, 403);
  Answer archive = get("/api/archive", root);
  ASSERT_EQ(archive.status, 200) << archive.body;
  EXPECT_NE(archive.header("Content-Disposition").find(".zip"), std::string::npos);
  std::vector<zip::Entry> entries = zip::read_entries(archive.body);
  ASSERT_EQ(entries.size(), 4u);  // database, the two attachments, the manifest
  EXPECT_EQ(entries[0].name, "qelvan.db");
  const std::size_t plain = entries[1].bytes == file_bytes ? 1 : 2;
  EXPECT_EQ(entries[plain].bytes, file_bytes);
  EXPECT_EQ(entries[3 - plain].bytes, odd_bytes);
  EXPECT_EQ(entries[3].name, "manifest.json");
  EXPECT_EQ(last_audit("data.archive")["username"], "root");

  move_to_fresh_data_dir();
  make_user("installer", "super_admin", std::nullopt);
  std::string installer = sign_in("installer");

  // One byte of the attachment changed: refused, nothing changed.
  std::string tampered = archive.body;
  tampered[static_cast<std::size_t>(entries[plain].bytes.data() - archive.body.data()) + 2] ^= 0x20;
  Answer refused = post("/api/archive/restore", {{"content", base64_encode(tampered)}}, installer);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.error().find("校验值不符"), std::string::npos) << refused.error();
  Answer not_zip = post("/api/archive/restore", {{"content", base64_encode("not a zip")}}, installer);
  EXPECT_EQ(not_zip.error(), "不是有效的完整备份文件（zip 格式不正确）");
  EXPECT_TRUE(store().list_cases().empty());
  EXPECT_FALSE(files::exists(layout().files + "/" + tenant));
  EXPECT_EQ(get("/api/me", installer).status, 200);

  Answer restored = post("/api/archive/restore", {{"content", base64_encode(archive.body)}}, installer);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(get("/api/me", installer).status, 401);  // every session ended

  std::string root_here = sign_in("root");
  EXPECT_EQ(exported(root_here), before);
  std::string handler_here = sign_in("handlerA");
  Answer download =
      get("/api/cases/" + case_id + "/attachments/" + attachment + "/download", handler_here);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.body, file_bytes);
  Answer odd_download =
      get("/api/cases/" + case_id + "/attachments/" + odd_attachment + "/download", handler_here);
  ASSERT_EQ(odd_download.status, 200) << odd_download.body;
  EXPECT_EQ(odd_download.body, odd_bytes);
  EXPECT_FALSE(last_audit("data.archive_restore").is_null());

  // A second restore finds cases and refuses.
  Answer again = post("/api/archive/restore", {{"content", base64_encode(archive.body)}}, root_here);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "当前安装中已有案件，只能在没有案件的新安装上从完整备份恢复");
}

}  // namespace
}  // namespace qelvan::api::testing
