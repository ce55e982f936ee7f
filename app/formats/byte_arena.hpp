// Many small pieces of text kept in a few large blocks: one allocation per megabyte instead of
// one per piece, for the compact rows that hold thousands of short values.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qelvan {

//! Bytes kept in large blocks; a piece never moves once added (not even when the arena moves).
class ByteArena {
 public:
  std::string_view add(std::string_view bytes);

 private:
  static constexpr std::size_t BLOCK = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace qelvan
