// The crash-report options of varlo-desktop, from its build settings and the environment.
#include "product/crash_reporting.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/home.hpp"
#include "product/crash_report_settings.hpp"
#include "product/product.hpp"

namespace varlo::product {

namespace fs = std::filesystem;

const std::string& release_name() {
    // A function-local static is initialised once, even with several threads calling at once, and
    // the reference stays valid for the life of the process.
    static const std::string name = std::string(kProgram) + "@" + std::string(crash_report_settings::version);
    return name;
}

std::string configured_dsn() {
    // getenv gives a non-null pointer for a variable that is set but empty, so an empty value is
    // returned as it is and the built-in DSN is not used.
    if (const char* env = std::getenv(kCrashReportDsnVariable)) return env;
    return std::string(crash_report_settings::default_dsn);
}

shell::plugins::crash_report::Options crash_report_options() {
    shell::plugins::crash_report::Options o;
    o.dsn = configured_dsn();
    o.release = release_name();
    o.client = {"varlo.native", std::string(crash_report_settings::version)};
    o.auth_header = crash_report_settings::auth_header;
    o.auth_scheme = crash_report_settings::auth_scheme;
    o.user_agent = kProgram;
    // When the data folder cannot be resolved, crash_dir is left as the options' default.
    if (auto data = base::xdg_base_dir("XDG_DATA_HOME", ".local/share"))
        o.crash_dir = fs::path(*data) / kIdentifier / "crash-reports";
    return o;
}

// The version here is a fixed literal, not the build setting's version that release_name uses.
shell::plugins::crash_report::ClientName page_client() { return {"varlo.javascript", "0.1.0"}; }

}  // namespace varlo::product
