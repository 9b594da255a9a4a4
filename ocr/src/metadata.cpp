// Capture date and GPS position from a picture's properties.
#include "ocr/metadata.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace ocr {
namespace {

// Null when the key is missing or holds the other kind of value, so a reference stored as a number
// counts as absent; find_number below mirrors it for numbers.
const std::string* find_text(const PropertyDictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return nullptr;
    return std::get_if<std::string>(&it->second);
}

const double* find_number(const PropertyDictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return nullptr;
    return std::get_if<double>(&it->second);
}

// Parses count ASCII digits from position at into out, stopping false at the first non-digit; the
// caller has already checked the length is 19, so every index is in range.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Month must be 1 to 12; the condition at the call checks the month before it reaches this.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

void append_fixed6(std::string& out, double value) {
    // Fixed notation of the largest double needs 309 digits before the point, plus sign, point and
    // six decimals, so any finite value fits.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec == std::errc()) out.append(buffer, end);
}

}  // namespace

std::optional<std::string> exif_date_to_iso8601(std::string_view text) {
    // Strict: exactly the pattern's width, its separators in place, every field in range. Anything else, such
    // as the all-zero placeholder cameras write, is kept by the caller as the text it is.
    if (text.size() != 19) return std::nullopt;
    if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) || !read_digits(text, 8, 2, day) ||
        !read_digits(text, 11, 2, hour) || !read_digits(text, 14, 2, minute) || !read_digits(text, 17, 2, second))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    // Reads TZ so that localtime_r, which need not do so itself, converts in the same zone as
    // mktime.
    tzset();
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether daylight saving applies to this local time.
    local.tm_isdst = -1;
    const std::time_t instant = std::mktime(&local);
    // A local time that a daylight-saving change skips does not exist; mktime would move it, so it is refused.
    // The round trip also catches mktime's failure, whose -1 is a valid instant as well.
    std::tm check{};
    if (!localtime_r(&instant, &check) || check.tm_year != year - 1900 || check.tm_mon != month - 1 ||
        check.tm_mday != day || check.tm_hour != hour || check.tm_min != minute || check.tm_sec != second)
        return std::nullopt;

    std::tm utc{};
    // A local time of 12:00:00 in a zone two hours ahead of UTC is written as 10:00:00Z on the
    // same day.
    if (!gmtime_r(&instant, &utc)) return std::nullopt;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(buffer);
}

std::string format_position(double latitude, double longitude) {
    std::string out;
    append_fixed6(out, latitude);
    out.push_back(',');
    append_fixed6(out, longitude);
    return out;
}

std::optional<ExifData> extract_exif(const ImageProperties& properties) {
    ExifData data;
    if (properties.exif) {
        if (const std::string* raw = find_text(*properties.exif, key_date_time_original)) {
            auto iso = exif_date_to_iso8601(*raw);
            // A date that fails the strict parse is kept as its raw text, so date_taken is not
            // always in ISO form.
            data.date_taken = iso ? std::move(*iso) : *raw;
        }
    }
    if (properties.gps) {
        const double* latitude = find_number(*properties.gps, key_latitude);
        const std::string* latitude_ref = find_text(*properties.gps, key_latitude_ref);
        const double* longitude = find_number(*properties.gps, key_longitude);
        const std::string* longitude_ref = find_text(*properties.gps, key_longitude_ref);
        if (latitude && latitude_ref && longitude && longitude_ref) {
            // Any reference other than exactly "S" or "W", lower case or empty included, leaves
            // the magnitude positive: latitude 48.5 with "S" becomes "-48.500000".
            const double lat = *latitude_ref == "S" ? -*latitude : *latitude;
            const double lon = *longitude_ref == "W" ? -*longitude : *longitude;
            data.gps = format_position(lat, lon);
        }
    }
    // A position needs all four keys, so a partial GPS group adds nothing, and with no date the
    // result is none.
    if (!data.date_taken && !data.gps) return std::nullopt;
    return data;
}

}  // namespace ocr
