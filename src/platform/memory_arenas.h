// The allocator's arenas, set up once as a program starts.
#pragma once

namespace zel::platform {

// Keeps the C library's allocator to a few arenas: a program that runs a
// thread per unit, hundreds of them, would otherwise give many of them an
// arena of their own, each keeping the memory its threads freed apart from
// the others'. Before any other thread starts.
void KeepAllocatorArenasFew();

}  // namespace zel::platform
