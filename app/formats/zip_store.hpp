// Zip archives whose entries are stored, not compressed: what the full backup of an installation
// needs (a database copy and attachment files, most of them compressed already) with a writer
// and reader small enough to carry to every platform. CRC-32 comes from zlib. No ZIP64: an
// archive and each entry stay below 4 GiB, and the writer refuses more.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelvan::zip {

//! The largest archive (and entry) this format can hold without ZIP64.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 0xFFFFFFFFull;

//! A malformed or unsupported archive, or one that would grow past the format's limits.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

//! Writes an archive to a sink, entry by entry: `begin` with the entry's size and CRC (known
//! beforehand, so no data descriptors are needed), its bytes through `data`, then `finish` once.
class Writer {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit Writer(Sink sink) : sink_(std::move(sink)) {}

  void begin(const std::string& name, std::uint64_t size, std::uint32_t crc);
  void data(std::string_view bytes);
  //! Writes the central directory; nothing may be added afterwards.
  void finish();
  //! Bytes written so far.
  std::uint64_t written() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t size;
    std::uint32_t crc;
    std::uint32_t offset;
  };
  void put(std::string_view bytes);
  Sink sink_;
  std::vector<Entry> entries_;
  std::uint64_t offset_ = 0;
  std::uint64_t pending_ = 0;
};

//! One entry of an archive held in memory.
struct Entry {
  std::string name;
  std::string_view bytes;
  std::uint32_t crc = 0;
};

//! The entries of `archive` from its central directory, their bytes as views into `archive`.
//! Throws ZipError for anything malformed, compressed, encrypted or out of bounds. The CRCs are
//! not checked here (see `crc_matches`).
std::vector<Entry> read_entries(std::string_view archive);
//! True when the entry's bytes have the CRC-32 its header records.
bool crc_matches(const Entry& entry);

}  // namespace qelvan::zip
