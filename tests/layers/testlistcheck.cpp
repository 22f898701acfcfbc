// testlistcheck <source root> <listed tests file>: every tests/*_test.cpp of the tree is built and
// run. The file holds the sources the CMake lists register (one path a line, relative to the root);
// a test source that no list names would build nothing and fail nothing, so each one is a finding.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: testlistcheck <source root> <listed tests file>\n");
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "testlistcheck: cannot read %s\n", argv[2]);
        return 2;
    }
    std::set<std::string> listed;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            listed.insert(line);
    }

    int findings = 0;
    int found = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name.rfind("build-", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->path().parent_path().filename() != "tests")
            continue;
        if (name.size() <= 9 || name.compare(name.size() - 9, 9, "_test.cpp") != 0)
            continue;
        ++found;
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (!listed.count(rel)) {
            std::printf("%s: no hfx_add_tests call lists it, so it is never built or run\n", rel.c_str());
            ++findings;
        }
    }
    if (found == 0) {
        std::printf("no test source found below %s\n", root.generic_string().c_str());
        return 1;
    }
    std::printf("%d test sources, %d not listed\n", found, findings);
    return findings == 0 ? 0 : 1;
}
