// Reads standard input as one JSON value and prints "OK <value written back>" or "ERR <error text>".
#include <iostream>
#include <iterator>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

int main() {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto v = json::parse_value(in);
    if (v) std::cout << "OK " << json::write(*v) << "\n";
    else std::cout << "ERR " << v.error() << "\n";
}
