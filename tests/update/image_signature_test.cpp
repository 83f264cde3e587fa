// The digest that a signature covers, fed as verification reads the
// partition: in any piece sizes, with the signature block's adjustment and
// signature taken as zeros and everything else as it is.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "update/image_signature.h"
#include "update/updater.h"

namespace {

TEST(PartitionDigestTest, AnyPieceSizesGiveTheDigestOfThePartitionWithTheUnsignedFieldsAsZeros) {
  constexpr size_t kSignatureBlock = 2 * kBlockSize;
  std::vector<uint8_t> partition(4 * kBlockSize);  // the signature block, then a block the image does not hold
  for (size_t i = 0; i < partition.size(); ++i) partition[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::memcpy(partition.data() + kSignatureBlock, kSignatureMagic, sizeof kSignatureMagic);

  std::vector<uint8_t> reference = partition;
  std::memset(reference.data() + kSignatureBlock + kUnsignedFieldsOffset, 0,
              kUnsignedFieldsEnd - kUnsignedFieldsOffset);
  Sha256Digest expected{};
  ASSERT_TRUE(Sha256Of(reference.data(), reference.size(), &expected));

  // Pieces that end inside the head, inside the unsigned fields and right at their edges.
  for (const size_t piece : {size_t{1}, size_t{13}, size_t{20}, size_t{4096}, size_t{kBlockSize}, partition.size()}) {
    SCOPED_TRACE(piece);
    PartitionDigest digest(kSignatureBlock);
    for (size_t at = 0; at < partition.size(); at += piece)
      digest.Update(partition.data() + at, std::min(piece, partition.size() - at));
    ASSERT_TRUE(digest.Finish());
    EXPECT_EQ(digest.digest(), expected);
    EXPECT_EQ(std::memcmp(&digest.head(), partition.data() + kSignatureBlock, kSignatureHeadSize), 0);
    EXPECT_FALSE(IsSignatureBlockHead(digest.head())) << "no format version 1";
  }
}

TEST(PartitionDigestTest, APartitionThatEndsBeforeTheSignatureBlockLeavesNoHead) {
  const std::vector<uint8_t> partition(kBlockSize, 0xFF);
  PartitionDigest digest(kBlockSize);
  digest.Update(partition.data(), partition.size());
  ASSERT_TRUE(digest.Finish());
  EXPECT_FALSE(IsSignatureBlockHead(digest.head()));
  Sha256Digest plain{};
  ASSERT_TRUE(Sha256Of(partition.data(), partition.size(), &plain));
  EXPECT_EQ(digest.digest(), plain);
}

}  // namespace
