// Joins two FLV files as a recording that reconnected (fixture::JoinRecordings), for the files
// scripts/wine-player-check plays:
//   flvjoin FIRST SECOND OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/flv_join.h"

namespace {

bool Read(const char *path, fixture::Bytes *bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bool(in) || in.eof();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: flvjoin FIRST SECOND OUTPUT\n");
        return 2;
    }
    fixture::Bytes first;
    fixture::Bytes second;
    if (!Read(argv[1], &first) || !Read(argv[2], &second)) {
        std::fprintf(stderr, "flvjoin: cannot read the parts\n");
        return 1;
    }
    const fixture::Bytes joined = fixture::JoinRecordings(first, second);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(joined.data()), std::streamsize(joined.size()));
    return out ? 0 : 1;
}
