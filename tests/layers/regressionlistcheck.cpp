// regressionlistcheck <source root>: every test named in the comments of a regressions_test.cpp
// (as Suite.Name) must be defined somewhere in the tree by TEST, TEST_F or TEST_P. Fails (exit 1,
// one line per finding) on a name that no longer exists, so the lists of mended faults stay true.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool isSource(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".cc";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: regressionlistcheck <source root>\n");
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::vector<fs::path> sources;
    std::vector<fs::path> lists;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        // Only a directory is pruned here: build, build-debug or .git is never entered, so copies
        // of sources below them define no tests and add no lists.
        if (it->is_directory() && (name == "build" || name.rfind("build-", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !isSource(it->path()))
            continue;
        // The lists go in here too, so a test defined in a regressions_test.cpp itself counts as
        // defined.
        sources.push_back(it->path());
        if (name == "regressions_test.cpp")
            lists.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting keeps the findings in the same order
    // from run to run. The sources need no sorting, as they only fill a set.
    std::sort(lists.begin(), lists.end());

    // Every test the tree defines, as Suite.Name.
    const std::regex definition(R"(\bTEST(?:_F|_P)?\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))");
    std::set<std::string> defined;
    for (const fs::path& file : sources) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // The file is searched as one string so that a TEST whose arguments wrap onto the next
        // line still matches. The string must outlive the iterator, whose matches point into it.
        const std::string all = text.str();
        for (std::sregex_iterator m(all.begin(), all.end(), definition), end; m != end; ++m)
            defined.insert((*m)[1].str() + "." + (*m)[2].str());
    }

    // Both parts must start with a capital: Lines.ReconnectAfterDrop is taken as a test, while
    // bridgetest.h or Socket.cpp is passed over as a file name.
    const std::regex named(R"(\b([A-Z][A-Za-z0-9_]*)\.([A-Z][A-Za-z0-9_]*)\b)");
    int findings = 0;
    int listed = 0;
    for (const fs::path& list : lists) {
        std::ifstream in(list);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const size_t comment = line.find("//");
            if (comment == std::string::npos)
                continue;
            const std::string text = line.substr(comment + 2);
            for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
                const std::string test = (*m)[1].str() + "." + (*m)[2].str();
                // Counts mentions, not distinct tests: a name listed twice adds two, and two
                // findings if it is undefined.
                ++listed;
                if (!defined.count(test)) {
                    std::printf("%s:%d: names %s, which no test defines\n",
                                fs::relative(list, root).generic_string().c_str(), number, test.c_str());
                    ++findings;
                }
            }
        }
    }
    // Finding nothing to check is a failure, so a wrong root or a list without names cannot pass
    // as zero missing.
    if (lists.empty() || listed == 0) {
        std::printf("no listed test found below %s\n", root.generic_string().c_str());
        return 1;
    }
    std::printf("%d listed tests in %zu lists, %d missing\n", listed, lists.size(), findings);
    return findings == 0 ? 0 : 1;
}
