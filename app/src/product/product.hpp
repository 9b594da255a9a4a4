// What varlo-desktop calls itself wherever the platform layer needs a name: the identifier of its bus name and
// data folder, the name its messages give it, the program's name in its requests, and the environment variables
// that the machine may set for it. The shell takes each of these as given; none of them is its own.
#pragma once

namespace varlo::product {

// The bus name of the running instance and the name of the data folder.
inline constexpr const char* kIdentifier = "com.ostrel.varlo";
// The application as its messages name it ("varlo is already running").
inline constexpr const char* kName = "varlo";
// The program, as its requests name it to the update feed and the crash-report ingest.
inline constexpr const char* kProgram = "varlo-desktop";
// One update-feed address in place of the built-in ones (https, or http on 127.0.0.1).
inline constexpr const char* kUpdateEndpointVariable = "VARLO_UPDATE_ENDPOINT";
// The crash-report address in place of the built-in one; set empty, it turns crash reporting off.
inline constexpr const char* kCrashReportDsnVariable = "VARLO_CRASH_REPORT_DSN";

}  // namespace varlo::product
