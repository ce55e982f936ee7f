#include "app/platform/memory_return.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qelvan {
namespace {

//! Blocks from this size on get pages of their own, unmapped when freed: a list's arena
//! blocks, answer buffers and the strings of downloads.
constexpr int OWN_PAGES_FROM = 256 * 1024;
//! Free memory at the top of a heap beyond this goes back at once.
constexpr int KEEP_AT_TOP = 1024 * 1024;

}  // namespace

void return_freed_memory_promptly() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, OWN_PAGES_FROM);
  mallopt(M_TRIM_THRESHOLD, KEEP_AT_TOP);
#endif
}

}  // namespace qelvan
