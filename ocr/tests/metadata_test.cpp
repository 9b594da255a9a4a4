// Photo capture date and position: reading the properties into ExifData, the date conversion in the process's
// time zone, and the metadata of real files written with Exiv2.
#include "fixtures.hpp"
#include "ocr/metadata.hpp"
#include "ocr/picture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace ocr;
using namespace ocr::testing;

namespace {

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
public:
    // Copies the old TZ value before setenv, because the pointer that getenv returns may not
    // survive the change. An unset TZ leaves saved_ empty, so the destructor unsets TZ again
    // instead of setting an empty zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library's local-time conversions read the new TZ at once; without it,
        // mktime and localtime may keep using the zone they last loaded.
        tzset();
    }
    // Runs when the scope ends, so a test stopped by a failed ASSERT still puts the old zone back
    // for the tests after it.
    ~TimeZone() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> saved_;
};

// Builds the four position entries under the keys the extraction looks up. Each value may be text
// or a number, so a case can give a wrong type on purpose.
PropertyDictionary gps(PropertyValue latitude, PropertyValue latitude_ref, PropertyValue longitude,
                       PropertyValue longitude_ref) {
    return {{std::string(key_latitude), latitude},
            {std::string(key_latitude_ref), latitude_ref},
            {std::string(key_longitude), longitude},
            {std::string(key_longitude_ref), longitude_ref}};
}

// A dictionary that holds only the original capture date entry.
PropertyDictionary date(PropertyValue value) { return {{std::string(key_date_time_original), value}}; }

// One input and its expected result. When record is false, extract_exif must give no ExifData at
// all, and the two expected values are not checked.
struct ExifCase {
    const char* name;
    ImageProperties properties;
    std::optional<std::string> date_taken;
    std::optional<std::string> position;
    // Defaults to true, so most cases list only the date and the position.
    bool record = true;
};

// In each case the first group holds the date entry and the second holds the position entries;
// either may be absent.
TEST(ExtractExif, BuildsTheRecordFromTheDateAndPositionEntries) {
    // UTC makes local capture time and its ISO form agree, so 03:04:05 stays 03:04:05Z.
    TimeZone utc("UTC");
    // With one of the four entries removed, the position is incomplete, and since there is no date
    // either, no record is made.
    PropertyDictionary missing_ref = gps(35.5, "N", 139.25, "E");
    missing_ref.erase(std::string(key_longitude_ref));
    // A reference negates only when it is exactly "S" or "W": 35.5 with "S" gives -35.500000,
    // while "s" or "S " keep the sign. A date text that does not convert is kept as it is, a date
    // that is not text counts as absent, and a wrongly typed position entry drops the whole
    // position.
    const ExifCase cases[] = {
        {"north and east", {std::nullopt, gps(35.5, "N", 139.25, "E")}, std::nullopt, "35.500000,139.250000"},
        {"south and west negate", {std::nullopt, gps(35.5, "S", 139.25, "W")}, std::nullopt, "-35.500000,-139.250000"},
        {"lower-case references do not negate", {std::nullopt, gps(35.5, "s", 139.25, "w")}, std::nullopt,
         "35.500000,139.250000"},
        {"a reference with a blank does not negate", {std::nullopt, gps(1.0, "S ", 2.0, " W")}, std::nullopt,
         "1.000000,2.000000"},
        {"zero in the south is negative zero", {std::nullopt, gps(0.0, "S", 0.0, "E")}, std::nullopt,
         "-0.000000,0.000000"},
        {"negating flips the sign only", {std::nullopt, gps(-10.0, "S", -20.0, "E")}, std::nullopt,
         "10.000000,-20.000000"},
        {"six decimals, rounded", {std::nullopt, gps(1.23456789, "N", 2.0000004, "E")}, std::nullopt,
         "1.234568,2.000000"},
        {"a latitude given as text gives no position", {std::nullopt, gps("35.5", "N", 139.25, "E")}, std::nullopt,
         std::nullopt, false},
        {"a reference given as a number gives no position", {std::nullopt, gps(35.5, 1.0, 139.25, "E")},
         std::nullopt, std::nullopt, false},
        {"a missing entry gives no position", {std::nullopt, missing_ref}, std::nullopt, std::nullopt, false},
        {"a date alone", {date("2024:01:02 03:04:05"), std::nullopt}, "2024-01-02T03:04:05Z", std::nullopt},
        {"a date and a position", {date("2024:01:02 03:04:05"), gps(1.5, "N", 2.5, "W")}, "2024-01-02T03:04:05Z",
         "1.500000,-2.500000"},
        {"a date in another form stays as it is", {date("2024-01-02 03:04:05"), std::nullopt},
         "2024-01-02 03:04:05", std::nullopt},
        {"an empty date text is kept", {date(""), std::nullopt}, "", std::nullopt},
        {"a placeholder date is kept", {date("    :  :     :  :  "), std::nullopt}, "    :  :     :  :  ",
         std::nullopt},
        {"a date given as a number is no date, the position still counts",
         {date(20240102.0), gps(1.0, "N", 2.0, "E")}, std::nullopt, "1.000000,2.000000"},
        {"another date entry does not count", {PropertyDictionary{{"DateTimeDigitized", "2024:01:02 03:04:05"}},
                                               std::nullopt},
         std::nullopt, std::nullopt, false},
        {"no groups", {}, std::nullopt, std::nullopt, false},
        {"empty groups", {PropertyDictionary{}, PropertyDictionary{}}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exif = extract_exif(c.properties);
        // ASSERT stops the whole test at the first case whose record presence is wrong, so the
        // cases after it are not reported.
        ASSERT_EQ(exif.has_value(), c.record);
        if (!exif) continue;
        EXPECT_EQ(exif->date_taken, c.date_taken);
        EXPECT_EQ(exif->gps, c.position);
    }
}

// The text is read as local time in the zone that TimeZone sets, then written in UTC. Tokyo is
// nine hours ahead, so 03:04:05 on 2 January becomes 18:04:05Z on 1 January. New York is four
// hours behind in July and five in January, which gives 16:00 and 17:00.
TEST(ExifDate, IsReadAsLocalTimeInTheProcessTimeZone) {
    struct Case {
        const char* zone;
        const char* text;
        const char* iso;
    } const cases[] = {
        {"UTC", "2024:01:02 03:04:05", "2024-01-02T03:04:05Z"},
        {"Asia/Tokyo", "2024:01:02 03:04:05", "2024-01-01T18:04:05Z"},
        {"America/New_York", "2024:07:01 12:00:00", "2024-07-01T16:00:00Z"},
        {"America/New_York", "2024:01:01 12:00:00", "2024-01-01T17:00:00Z"},
        {"UTC", "2024:02:29 23:59:59", "2024-02-29T23:59:59Z"},
        {"UTC", "1969:12:31 23:59:59", "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Built inside the loop, so each case gets its own zone and the previous zone is restored
        // before the next case starts.
        TimeZone zone(c.zone);
        EXPECT_EQ(exif_date_to_iso8601(c.text), std::optional<std::string>(c.iso));
    }
}

// Berlin is chosen so that the last text falls in a summer-time gap. The other texts cover a wrong
// separator, a one-digit month, months 0 and 13, 29 February in a non-leap year, 31 April, hour
// 24, minute 60, second 60, trailing text, a T separator, an all-zero date, the placeholder, empty
// and short texts, and a non-digit.
TEST(ExifDate, RefusesTextsThatAreNotValidDatesOfThePattern) {
    TimeZone zone("Europe/Berlin");
    for (const char* text : {"2024-01-02 03:04:05", "2024:1:02 03:04:05", "2024:00:10 03:04:05",
                             "2024:13:10 03:04:05", "2023:02:29 10:00:00", "2024:04:31 10:00:00",
                             "2024:01:02 24:00:00", "2024:01:02 23:60:00", "2024:01:02 23:59:60",
                             "2024:01:02 03:04:05 ", "2024:01:02T03:04:05", "0000:00:00 00:00:00",
                             "    :  :     :  :  ", "", "2024:01:02", "2024:01:02 03:04:0x",
                             // Skipped by the change to summer time: that local time never happened.
                             "2024:03:31 02:30:00"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(exif_date_to_iso8601(text), std::nullopt);
    }
}

// Each case writes a real JPEG, adds metadata with write_photo_metadata and reads it back through
// ImageSource, so the whole path from file to ExifData is run. Positions are given as degree,
// minute and second rationals: 35/1 30/1 0/1 is 35 + 30/60 = 35.5, and 10/1 0/1 36/1 is 10 +
// 36/3600 = 10.01.
TEST(PhotoFile, CarriesTheDateAndPositionWrittenIntoIt) {
    TimeZone utc("UTC");
    Scratch scratch;
    struct Case {
        const char* name;
        PhotoMetadata metadata;
        std::optional<std::string> date_taken;
        std::optional<std::string> position;
    } const cases[] = {
        {"date and south-west position",
         {"2024:01:02 03:04:05", "35/1 30/1 0/1", "S", "139/1 15/1 0/1", "W"},
         "2024-01-02T03:04:05Z",
         "-35.500000,-139.250000"},
        {"seconds count", {std::nullopt, "10/1 0/1 36/1", "N", "0/1 30/1 0/1", "E"}, std::nullopt,
         "10.010000,0.500000"},
        {"a date in another form", {"2024-01-02 03:04:05"}, "2024-01-02 03:04:05", std::nullopt},
        {"a position without its references is none", {"2024:01:02 03:04:05", "35/1 30/1 0/1", std::nullopt,
                                                       "139/1 15/1 0/1", std::nullopt},
         "2024-01-02T03:04:05Z", std::nullopt},
    };
    const Bitmap picture = blank_bitmap(64, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name is used each time, so every case overwrites the picture of the case before
        // it.
        const std::string path = scratch.file("photo.jpg");
        ASSERT_TRUE(write_picture(picture, PictureFormat::jpeg, path));
        write_photo_metadata(path, c.metadata);
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        const auto properties = source->properties();
        ASSERT_TRUE(properties);
        const auto exif = extract_exif(*properties);
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->date_taken, c.date_taken);
        EXPECT_EQ(exif->gps, c.position);
    }
}

TEST(PhotoFile, APictureWithoutMetadataGivesNoRecord) {
    Scratch scratch;
    for (auto format : {PictureFormat::png, PictureFormat::jpeg}) {
        const std::string path = scratch.file(format == PictureFormat::png ? "plain.png" : "plain.jpg");
        ASSERT_TRUE(write_picture(blank_bitmap(32, 32), format, path));
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        const auto properties = source->properties();
        // Passes when no properties are read at all, or when the properties hold nothing that
        // makes a record.
        EXPECT_FALSE(properties && extract_exif(*properties));
    }
}

TEST(PhotoFile, HeicMetadataIsReadFromItsExifBlock) {
    TimeZone utc("UTC");
    Scratch scratch;
    const std::string path = scratch.file("photo.heic");
    // 48 + 51/60 = 48.85 and 2 + 21/60 = 2.35; both are north and east, so neither is negated.
    const PhotoMetadata metadata{"2023:06:07 08:09:10", "48/1 51/1 0/1", "N", "2/1 21/1 0/1", "E"};
    // Without an encoder no HEIC file can be made, so the test is skipped rather than failed.
    if (!write_heic_photo(blank_bitmap(64, 64), metadata, path)) GTEST_SKIP() << "no HEVC encoder here";
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    const auto properties = source->properties();
    ASSERT_TRUE(properties);
    const auto exif = extract_exif(*properties);
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->date_taken, "2023-06-07T08:09:10Z");
    EXPECT_EQ(exif->gps, "48.850000,2.350000");
}

}  // namespace
