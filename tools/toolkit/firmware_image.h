#pragma once
// Building firmware images for the tools and tests: an image is the header
// and its payload, padded with 0xFF (erased flash) to whole 64 KiB blocks.
// The image checksum in the header is the CRC-64 of the whole partition
// content with header bytes 32..47 taken as 0xFF, exactly as the partition
// writer verifies it; an image therefore verifies when the partition holds
// exactly the image (an empty partition file that the update fills, or an
// image padded to the full partition size).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/firmware_header.h"

// The header defaults that pass the service's checks: magic, version 1.01.0,
// this build's record versions. The sizes are set by BuildFirmwareImage.
FirmwareHeader DefaultImageHeader();

// Header + payload, padded to whole blocks (to pad_to bytes when larger),
// with the sizes left as given when nonzero or set to the image length.
// The image checksum is not yet stamped.
std::vector<uint8_t> BuildFirmwareImage(FirmwareHeader header, const std::vector<uint8_t>& payload,
                                        size_t pad_to = 0);

// The CRC-64 of the content as the partition writer computes it.
uint64_t ImageChecksumOf(const uint8_t* image, size_t size);
// Writes ImageChecksumOf into the header's checksum field.
void StampImageChecksum(std::vector<uint8_t>* image);
// Overwrites the 8 bytes at offset so that the image's checksum becomes
// target (the CRC is affine in those bytes), then stamps it. The 8 bytes must
// lie past the 116-byte header (whose fields the service reads) and inside
// the image.
bool SteerImageChecksum(std::vector<uint8_t>* image, size_t offset, uint64_t target);
