/*
 * Copies each piece into the current block and opens a new block when the piece doesn't fit; a
 * piece larger than BLOCK gets a block of its own size.
 */
#include "app/formats/byte_arena.hpp"

#include <algorithm>

namespace qelvan {

std::string_view ByteArena::add(std::string_view bytes) {
  if (bytes.size() > left_) {
    std::size_t size = std::max(BLOCK, bytes.size());
    blocks_.push_back(std::unique_ptr<char[]>(new char[size]));  // not zeroed: written over
    next_ = blocks_.back().get();
    left_ = size;
  }
  char* at = next_;
  std::copy(bytes.begin(), bytes.end(), at);
  next_ += bytes.size();
  left_ -= bytes.size();
  return {at, bytes.size()};
}

}  // namespace qelvan
