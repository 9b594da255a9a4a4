// Reads standard input as one engine record of the kind named by the argument (search, status, doctor) and
// prints "OK <record written back>" or "ERR <error text>".
#include <iostream>
#include <iterator>
#include <string>

#include "varlo_client/doctor_report.hpp"
#include "varlo_client/index_status.hpp"
#include "varlo_client/search_records.hpp"

namespace {
template <class R, class W>
int show(const std::string& in, R read, W write) {
    auto r = read(in);
    if (r) std::cout << "OK " << write(std::move(*r)) << "\n";
    else std::cout << "ERR " << r.error() << "\n";
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    std::string kind = argc > 1 ? argv[1] : "";
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (kind == "search") return show(in, varlo::parse_search_response, varlo::search_response_to_json);
    if (kind == "status") return show(in, varlo::parse_index_status, varlo::index_status_to_json);
    if (kind == "doctor") return show(in, varlo::parse_doctor_report, varlo::doctor_report_to_json);
    std::cerr << "usage: varlo_records_probe search|status|doctor < input\n";
    return 2;
}
