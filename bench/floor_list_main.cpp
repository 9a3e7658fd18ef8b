// The floor of `owl list` as a whole process: the list's mandated steps and
// its JSON line on standard output, nothing else.

#include "floor.h"

#include <cstdio>

namespace {

void print_rows(const std::vector<qov::bench::floor::ListRow>& rows) {
    std::fputc('[', stdout);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        std::printf("%s{\"id\":\"%s\",\"is_live\":%s,\"online\":%s,\"pending\":%lld,\"state\":\"%s\"}", i ? "," : "",
                    row.id.c_str(), row.is_live ? "true" : "false", row.online ? "true" : "false",
                    static_cast<long long>(row.pending), row.state);
    }
    std::fputc(']', stdout);
}

}  // namespace

int main() {
    const auto rows = qov::bench::floor::list(false, false, false);
    std::fputs("{\"offline\":", stdout);
    print_rows(rows.offline);
    std::fputs(",\"online\":", stdout);
    print_rows(rows.online);
    std::fputs("}\n", stdout);
    return 0;
}
