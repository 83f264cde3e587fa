#pragma once
// The announcements of the other services: segment names, the sizes this
// service opens, and the marker texts that make a segment count as ready.

#include <cstddef>

inline constexpr const char* kSystemSegmentName = "SystemAvailability";
inline constexpr const char* kSystemMarker = "2A65D03A57E4425D889BADF242ABD82C";
inline constexpr size_t kSystemSegmentSize = 33;  // marker and its zero byte

inline constexpr const char* kDeviceDataSegmentName = "DeviceDataAvailability";
inline constexpr const char* kDeviceDataMarker = "689D310A2BA046D4A22EB17539C6D87C";
inline constexpr size_t kDeviceDataMarkerOffset = 97;  // right after DeviceData
inline constexpr size_t kDeviceDataSegmentSize = 130;
