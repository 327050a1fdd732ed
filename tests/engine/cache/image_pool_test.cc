// The image pool of a buffered file: images handed out at once never share
// a byte, released images are handed out again, images of another size while
// pooled ones are in use are allocated alone, and Trim drops the slabs only
// when no image is in use.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/cache/image_pool.h"

namespace qdb::testing {
namespace {

struct TImage {
  uint8_t* Data;
  bool Pooled;
};

// Fills every image with its own pattern, then checks every pattern: two
// images that overlap spoil one of them.
void ExpectDisjoint(const std::vector<TImage>& images, size_t size) {
  for (size_t i = 0; i < images.size(); ++i) std::memset(images[i].Data, static_cast<int>(i * 7 + 1), size);
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t k = 0; k < size; ++k)
      ASSERT_EQ(images[i].Data[k], static_cast<uint8_t>(i * 7 + 1)) << "image " << i << ", byte " << k;
}

TEST(ImagePool, ImagesInUseAreDisjointAndReleasedOnesAreReused) {
  for (const size_t size : {size_t{1}, size_t{136}, size_t{4083}, size_t{300000}}) {
    SCOPED_TRACE(size);
    TImagePool pool;
    std::vector<TImage> images;
    const size_t count = size > 100000 ? 5 : 700;  // several slabs of the growing sizes
    for (size_t i = 0; i < count; ++i) {
      TImage image{};
      image.Data = pool.Allocate(size, image.Pooled);
      ASSERT_TRUE(image.Pooled);
      images.push_back(image);
    }
    EXPECT_EQ(pool.InUse(), count);
    ExpectDisjoint(images, size);

    // Every other image back, then as many again: the same memory returns.
    std::set<uint8_t*> released;
    for (size_t i = 0; i < images.size(); i += 2) {
      pool.Release(images[i].Data, images[i].Pooled);
      released.insert(images[i].Data);
    }
    for (size_t i = 0; i < images.size(); i += 2) {
      images[i].Data = pool.Allocate(size, images[i].Pooled);
      EXPECT_EQ(released.count(images[i].Data), 1u);
    }
    ExpectDisjoint(images, size);
    for (const TImage& image : images) pool.Release(image.Data, image.Pooled);
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(ImagePool, AnotherSizeWhileImagesAreInUseIsAllocatedAlone) {
  TImagePool pool;
  TImage small{}, large{};
  small.Data = pool.Allocate(136, small.Pooled);
  large.Data = pool.Allocate(4083, large.Pooled);
  EXPECT_TRUE(small.Pooled);
  EXPECT_FALSE(large.Pooled);
  EXPECT_EQ(pool.InUse(), 1u);
  ExpectDisjoint({small, large}, 136);
  std::memset(large.Data, 0x5a, 4083);

  // Trim keeps the slabs while an image of them is in use.
  pool.Trim();
  ExpectDisjoint({small}, 136);
  pool.Release(large.Data, large.Pooled);
  pool.Release(small.Data, small.Pooled);

  // Nothing in use: the next size becomes the pooled one.
  TImage next{};
  next.Data = pool.Allocate(4083, next.Pooled);
  EXPECT_TRUE(next.Pooled);
  std::memset(next.Data, 0x33, 4083);
  pool.Release(next.Data, next.Pooled);
  pool.Trim();
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
}  // namespace qdb::testing
