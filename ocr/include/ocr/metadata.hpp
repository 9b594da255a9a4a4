// Photo capture date and position: the properties read from a picture's metadata, and how they become the
// ExifData of a result line.
#pragma once

#include "ocr/records.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ocr {

// A property as the metadata reader gives it: a text or a number. A value of any other kind is not kept.
using PropertyValue = std::variant<std::string, double>;
using PropertyDictionary = std::map<std::string, PropertyValue, std::less<>>;

// The two groups of properties that are read, each absent when the picture has none of it.
struct ImageProperties {
    std::optional<PropertyDictionary> exif;
    std::optional<PropertyDictionary> gps;
};

// Keys inside the groups. Coordinates are magnitudes in decimal degrees; the hemisphere is in the reference.
inline constexpr std::string_view key_date_time_original = "DateTimeOriginal";
inline constexpr std::string_view key_latitude = "Latitude";
inline constexpr std::string_view key_latitude_ref = "LatitudeRef";
inline constexpr std::string_view key_longitude = "Longitude";
inline constexpr std::string_view key_longitude_ref = "LongitudeRef";

// The capture date and position; none when neither is found.
std::optional<ExifData> extract_exif(const ImageProperties& properties);

// Reads "yyyy:MM:dd HH:mm:ss" as local time in the process's time zone and writes that instant in UTC as
// "yyyy-MM-ddTHH:mm:ssZ"; none when the text is not a valid date of that form.
std::optional<std::string> exif_date_to_iso8601(std::string_view text);

// "%.6f,%.6f" of the two numbers, independent of the locale.
std::string format_position(double latitude, double longitude);

}  // namespace ocr
