// The JSONTestSuite parsing cases: y_ files are read, n_ files fail with an error text, i_ files may go either
// way. Each file is one case, so that a failure names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> suite_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(JSON_SUITE_DIR)) {
        std::string n = e.path().filename().string();
        if (n.size() > 5 && n.ends_with(".json")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class JsonSuite : public testing::TestWithParam<std::string> {};

TEST_P(JsonSuite, ReadsAsExpected) {
    const std::string& name = GetParam();
    std::ifstream f(fs::path(JSON_SUITE_DIR) / name, std::ios::binary);
    ASSERT_TRUE(f) << name;
    std::stringstream ss;
    ss << f.rdbuf();
    auto v = json::parse_value(ss.str());
    if (name.starts_with("y_")) {
        EXPECT_TRUE(v.has_value()) << v.error();
    } else if (name.starts_with("n_")) {
        ASSERT_FALSE(v.has_value());
        EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JsonSuite, testing::ValuesIn(suite_files()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param.substr(0, i.param.size() - 5);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + std::to_string(i.index);
                         });

}  // namespace
