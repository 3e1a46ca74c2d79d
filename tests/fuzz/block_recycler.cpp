// The allocation functions of the fuzz build: a block of 64 KiB or more is
// parked when freed and handed out again for the next request of the same
// size, instead of going back to the sanitizer's allocator. That allocator
// maps every large block afresh and the kernel then faults in each of its
// pages: the checker's copy of the 1.44 MB image alone held a harness to
// about a thousand inputs a second, whatever it ran. A parked block is
// poisoned, so that a use after its free is still reported (as a use after
// poison), and cleared of its old contents only as a fresh block would be.
//
// Linked into each harness of the fuzz build only; without the sanitizers
// the C++ runtime's own allocation functions are used.
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = std::size_t{64} * 1024;
// Enough for the images and tables one input has alive at once.
constexpr std::size_t kMaxParked = 32;

struct Parked {
  void* block;
  std::size_t size;
};

struct Park {
  std::mutex mutex;
  std::array<Parked, kMaxParked> blocks{};
  std::size_t count = 0;
};

Park& ThePark() {
  static Park* park = new (std::malloc(sizeof(Park))) Park;
  return *park;
}

void* Take(std::size_t size) {
  if (size >= kLargeBlock) {
    Park& park = ThePark();
    std::lock_guard<std::mutex> lock(park.mutex);
    for (std::size_t i = 0; i < park.count; ++i) {
      if (park.blocks[i].size != size) continue;
      void* block = park.blocks[i].block;
      park.blocks[i] = park.blocks[--park.count];
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      return block;
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

void Give(void* block) noexcept {
  if (block == nullptr) return;
  std::size_t size = __sanitizer_get_allocated_size(block);
  if (size >= kLargeBlock) {
    Park& park = ThePark();
    std::lock_guard<std::mutex> lock(park.mutex);
    if (park.count < kMaxParked) {
      ASAN_POISON_MEMORY_REGION(block, size);
      park.blocks[park.count++] = {block, size};
      return;
    }
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = Take(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Take(size);
}
void operator delete(void* block) noexcept { Give(block); }
void operator delete(void* block, std::size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Give(block);
}
