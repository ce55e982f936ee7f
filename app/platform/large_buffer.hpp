// Large buffers that are filled once from end to end (the body of an uploaded file).
//
// Fresh memory reaches the process one 4 KiB page fault at a time; on a virtual machine a
// fault is expensive enough that filling 64 MiB costs about 200 ms in faults alone. Asking
// the kernel for transparent huge pages turns that into a few dozen 2 MiB faults (measured:
// 200 ms → 10 ms). Where the kernel offers no huge pages the advice is ignored.
#pragma once

#include <cstddef>

namespace qelvan {

//! Buffers from this size on are worth the advice.
inline constexpr std::size_t HUGE_PAGE_ADVICE_FROM = std::size_t{8} << 20;

//! Advises huge pages for the whole pages inside [data, data + size); nothing below
//! HUGE_PAGE_ADVICE_FROM or off Linux.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace qelvan
