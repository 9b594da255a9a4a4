// The dispatcher's command table against the front end's command map (ui/src/shell/commands.ts): every command a
// page calls is a row of the table with the same argument keys and types, and every row is called by a page,
// but for the ones that no page asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/dispatcher.hpp"

namespace {

// Argument key -> type, as the front end writes it ("string", "number", "boolean").
using ArgMap = std::map<std::string, std::string>;

// Commands of the table that no page calls: the index status is asked for by the background sync, and by
// nothing in the pages.
const std::set<std::string> kNotCalledByPages = {"get_index_status"};

std::string read_commands_ts() {
    std::ifstream in(VARLO_UI_COMMANDS_TS);
    if (!in) throw std::runtime_error("cannot read " + std::string(VARLO_UI_COMMANDS_TS));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The application commands of the map: its unquoted keys, one a line (the plug-in commands are quoted,
// 'plugin:...'). A line that reads as neither fails, so that a new way of writing an entry is not skipped.
std::map<std::string, ArgMap> front_end_commands(const std::string& source) {
    const auto begin = source.find("export interface Commands {\n");
    if (begin == std::string::npos) throw std::runtime_error("commands.ts has no Commands map");
    const auto end = source.find("\n}", begin);
    std::istringstream map(source.substr(begin, end - begin));
    static const std::regex entry(R"(\s*([A-Za-z_$][A-Za-z0-9_$]*): \{ args: (None|\{([^}]*)\}); answer: [^;]+\};\s*)");
    static const std::regex arg(R"(\s*([A-Za-z_$][A-Za-z0-9_$]*): ([a-z]+)\s*)");
    std::map<std::string, ArgMap> out;
    std::string line;
    std::getline(map, line);   // the map's first line
    while (std::getline(map, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.compare(first, 2, "//") == 0 || line[first] == '\'') continue;
        std::smatch m;
        if (!std::regex_match(line, m, entry)) {
            ADD_FAILURE() << "cannot read the command map's line \"" << line << "\"";
            continue;
        }
        ArgMap args;
        const std::string list = m[3];
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t semi = list.find(';', at);
            if (semi == std::string::npos) semi = list.size();
            const std::string one = list.substr(at, semi - at);
            std::smatch a;
            if (std::regex_match(one, a, arg)) args[a[1]] = a[2];
            else if (one.find_first_not_of(' ') != std::string::npos)
                ADD_FAILURE() << "cannot read the argument \"" << one << "\" of " << m[1];
            at = semi + 1;
        }
        EXPECT_TRUE(out.emplace(m[1], std::move(args)).second) << m[1] << " is in the map twice";
    }
    return out;
}

std::string ts_type(varlo::ArgType t) {
    switch (t) {
        case varlo::ArgType::text: return "string";
        case varlo::ArgType::u64: return "number";
        case varlo::ArgType::boolean: return "boolean";
    }
    return "?";
}

TEST(CommandTable, NamesAndArgumentsAreTheFrontEndsCommandMap) {
    const auto pages = front_end_commands(read_commands_ts());
    // A reading that found nothing would let everything pass.
    ASSERT_GE(pages.size(), 10u);

    std::set<std::string> rows;
    for (const varlo::CommandRow& row : varlo::command_table()) {
        const std::string name(row.name);
        EXPECT_TRUE(rows.insert(name).second) << name << " is in the table twice";
        ArgMap args;
        for (const auto& a : row.arguments()) args[std::string(a.key)] = ts_type(a.type);
        auto page = pages.find(name);
        if (kNotCalledByPages.contains(name)) {
            EXPECT_EQ(page, pages.end()) << name << " is called by a page now: take it off the list here";
            continue;
        }
        if (page == pages.end()) {
            ADD_FAILURE() << name << " is a command that no page knows of (ui/src/shell/commands.ts)";
            continue;
        }
        EXPECT_EQ(page->second, args) << "the arguments of " << name;
    }
    for (const auto& [name, args] : pages)
        EXPECT_TRUE(rows.contains(name)) << "the pages call " << name << ", which the dispatcher does not know";
    for (const auto& name : kNotCalledByPages) EXPECT_TRUE(rows.contains(name)) << name;
}

}  // namespace
