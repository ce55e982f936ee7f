/*
 * Writes and reads zip archives whose entries are stored uncompressed, with CRC-32 taken from
 * zlib. For each entry, Writer sends a local header and then the entry's bytes through its sink,
 * remembering the name, size, CRC and header offset. finish then appends the central directory and
 * end record built from that list. read_entries works the other way round: it finds the end
 * record, follows it to the central directory, and goes from each record to its local header,
 * returning views of the entry bytes.
 */
#include "app/formats/zip_store.hpp"

#include <zlib.h>

#include <algorithm>

namespace qelvan::zip {
namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t UTF8_NAMES = 0x0800;
// Sizes of the fixed parts of the local header, the central header and the end record; a header's
// name and extra field follow its fixed part.
constexpr std::size_t LOCAL_HEADER = 30;
constexpr std::size_t CENTRAL_HEADER = 46;
constexpr std::size_t END_RECORD = 22;

// le16 and le32 append values least significant byte first, as every zip field is stored: 0x1234
// becomes the bytes 0x34, 0x12.
void le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Every read goes through get16, so a field that runs past the end of the input throws "truncated
// archive" instead of reading out of bounds. get32 is two such reads, low half first.
std::uint16_t get16(std::string_view in, std::size_t at) {
  if (at + 2 > in.size()) throw ZipError("truncated archive");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                    static_cast<unsigned char>(in[at + 1]) << 8);
}
std::uint32_t get32(std::string_view in, std::size_t at) {
  return static_cast<std::uint32_t>(get16(in, at)) |
         static_cast<std::uint32_t>(get16(in, at + 2)) << 16;
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  // zlib takes lengths as uInt: feed large buffers in pieces.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB keep each length within zlib's uInt. A 3 GiB buffer is fed as three
    // pieces, each call continuing the running CRC.
    std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece)));
    bytes.remove_prefix(piece);
  }
  return crc;
}

// The limit is checked before the sink sees any byte, and offset_ grows only after the sink
// returns. So offset_ equals what the sink accepted and always fits the 32-bit offset fields.
void Writer::put(std::string_view bytes) {
  if (offset_ + bytes.size() > MAX_ARCHIVE_BYTES) throw ZipError("archive larger than 4 GiB");
  sink_(bytes);
  offset_ += bytes.size();
}

void Writer::begin(const std::string& name, std::uint64_t size, std::uint32_t crc) {
  if (pending_ != 0) throw ZipError("previous entry not complete");
  if (size > MAX_ARCHIVE_BYTES || offset_ + size > MAX_ARCHIVE_BYTES) {
    throw ZipError("archive larger than 4 GiB");
  }
  if (name.empty() || name.size() > 0xffff) throw ZipError("bad entry name");
  // The offset is taken before the local header is put, so it points at the header itself, as the
  // central directory requires. The casts cannot truncate after the checks above.
  entries_.push_back({name, static_cast<std::uint32_t>(size), crc, static_cast<std::uint32_t>(offset_)});
  std::string header;
  le32(header, LOCAL_SIGNATURE);
  le16(header, VERSION);
  le16(header, UTF8_NAMES);
  le16(header, 0);       // stored
  le16(header, 0);       // time
  le16(header, 0x21);    // date: 1980-01-01
  le32(header, crc);
  // Compressed and uncompressed sizes are the same number because the bytes are stored as they
  // are.
  le32(header, static_cast<std::uint32_t>(size));
  le32(header, static_cast<std::uint32_t>(size));
  le16(header, static_cast<std::uint16_t>(name.size()));
  le16(header, 0);
  header += name;
  put(header);
  // data counts this down to 0, and neither another begin nor finish is accepted until it gets
  // there.
  pending_ = size;
}

void Writer::data(std::string_view bytes) {
  if (bytes.size() > pending_) throw ZipError("entry longer than announced");
  put(bytes);
  pending_ -= bytes.size();
}

void Writer::finish() {
  if (pending_ != 0) throw ZipError("entry shorter than announced");
  // start is where the central directory begins, and offset_ - start after the loop is its size;
  // both go into the end record.
  std::uint64_t start = offset_;
  for (const Entry& e : entries_) {
    std::string header;
    le32(header, CENTRAL_SIGNATURE);
    le16(header, VERSION);
    le16(header, VERSION);
    le16(header, UTF8_NAMES);
    le16(header, 0);
    le16(header, 0);
    le16(header, 0x21);
    le32(header, e.crc);
    le32(header, e.size);
    le32(header, e.size);
    le16(header, static_cast<std::uint16_t>(e.name.size()));
    le16(header, 0);  // extra
    le16(header, 0);  // comment
    le16(header, 0);  // disk
    le16(header, 0);  // internal attributes
    le32(header, 0);  // external attributes
    le32(header, e.offset);
    header += e.name;
    put(header);
  }
  if (entries_.size() > 0xffff) throw ZipError("too many entries");
  std::string end;
  le32(end, END_SIGNATURE);
  // Disk numbers are 0 and the per-disk entry count equals the total, because the archive is one
  // file.
  le16(end, 0);
  le16(end, 0);
  le16(end, static_cast<std::uint16_t>(entries_.size()));
  le16(end, static_cast<std::uint16_t>(entries_.size()));
  le32(end, static_cast<std::uint32_t>(offset_ - start));
  le32(end, static_cast<std::uint32_t>(start));
  le16(end, 0);
  put(end);
}

std::vector<Entry> read_entries(std::string_view archive) {
  if (archive.size() < END_RECORD) throw ZipError("not a zip archive");
  // The end record is last, followed only by a comment of at most 65535 bytes.
  std::size_t end = std::string_view::npos;
  // The search window covers the largest possible trailing comment. For a 100000-byte archive,
  // lowest = 100000 - 22 - 65535 = 34443.
  std::size_t lowest = archive.size() > END_RECORD + 0xffff ? archive.size() - END_RECORD - 0xffff : 0;
  // Scanning starts at size - 22, the last place a whole end record fits, and moves backwards, so
  // the signature nearest the end is taken.
  for (std::size_t at = archive.size() - END_RECORD + 1; at-- > lowest;) {
    if (get32(archive, at) == END_SIGNATURE) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) throw ZipError("not a zip archive");
  // Inside the end record, the total entry count is at offset 10 and the central directory's start
  // is at offset 16.
  std::size_t count = get16(archive, end + 10);
  std::size_t at = get32(archive, end + 16);
  std::vector<Entry> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (get32(archive, at) != CENTRAL_SIGNATURE) throw ZipError("bad central directory");
    std::uint16_t flags = get16(archive, at + 8);
    std::uint16_t method = get16(archive, at + 10);
    std::uint32_t crc = get32(archive, at + 16);
    std::uint32_t packed = get32(archive, at + 20);
    std::uint32_t size = get32(archive, at + 24);
    std::size_t name_length = get16(archive, at + 28);
    std::size_t extra = get16(archive, at + 30);
    std::size_t comment = get16(archive, at + 32);
    std::size_t local = get32(archive, at + 42);
    // Only stored, unencrypted entries whose two sizes agree are accepted, so their data can be
    // handed out as a plain view.
    if (method != 0 || (flags & 1) != 0 || packed != size) throw ZipError("unsupported entry");
    if (at + CENTRAL_HEADER + name_length > archive.size()) throw ZipError("truncated archive");
    std::string name(archive.substr(at + CENTRAL_HEADER, name_length));
    if (get32(archive, local) != LOCAL_SIGNATURE) throw ZipError("bad local header");
    // The data start uses the local header's own name and extra lengths, at offsets 26 and 28,
    // which may differ from the central record's.
    std::size_t data = local + LOCAL_HEADER + get16(archive, local + 26) + get16(archive, local + 28);
    // The bound is written as a subtraction after data <= size is known, so the test itself cannot
    // overflow.
    if (data > archive.size() || size > archive.size() - data) throw ZipError("truncated archive");
    // The bytes are a view into archive, so archive must outlive the returned entries.
    out.push_back({std::move(name), archive.substr(data, size), crc});
    // The next central record follows this one's name, extra field and comment.
    at += CENTRAL_HEADER + name_length + extra + comment;
  }
  return out;
}

bool crc_matches(const Entry& entry) { return crc32_of(entry.bytes) == entry.crc; }

}  // namespace qelvan::zip
