// layercheck <source root>: reads every #include of the tree's code and fails (exit 1, one line per
// finding) when a file includes a header of a layer above its own. A header is found by its name
// below one of the tree's include/ folders (or, with quotes, beside the including file); system,
// Qt and library headers are not the tree's and are not checked.
//
// The layers, lowest first, one top-level folder each. A file may include headers of its own layer
// and of the layers below. Tests, galleries and benchmarks sit in the layer of the folder they are in
// and may include the test support as well; tests/ and bench/ themselves sit on top.
//
// The engine never includes Qt: the code of the Qt-free folders (engine support, engine, and the
// platform's audio and audio converter under it) includes no Qt header and no header of the tree
// outside those folders.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
    const char* name;
    std::vector<std::string> folders;
};

const std::vector<Layer> kLayers = {
    {"engine support", {"mmtniti"}},
    {"platform", {"platform"}},
    {"engine", {"ace"}},
    {"voice bridge", {"Audio"}},
    {"usage tracker", {"Tracker"}},
    {"line core", {"LineCore"}},
    {"network", {"Network"}},
    {"lines over the network", {"Lines"}},
    {"UI toolkit", {"Toolkit"}},
    {"views of the voice bridge and of lines", {"Views"}},
    {"screens", {"UI"}},
    {"shell", {"Shell"}},
    {"tests and benchmarks", {"tests", "bench"}},
};

const std::vector<std::string> kQtFree = {"mmtniti", "ace", "platform/audio", "platform/audioconverter"};

bool under(const std::string& rel, const std::string& folder)
{
    return rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 && rel[folder.size()] == '/';
}

bool qtFree(const std::string& rel)
{
    return std::any_of(kQtFree.begin(), kQtFree.end(), [&](const std::string& f) { return under(rel, f); });
}

bool isQtHeader(const std::string& name)
{
    static const std::regex qt(R"(^Q[A-Za-z0-9]*(/.*)?$)");
    return std::regex_match(name, qt);
}
const int kTestSupportLayer = int(kLayers.size()) - 1;

// The layer of a path relative to the root: the one with the longest matching folder.
std::optional<int> layerOf(const std::string& rel)
{
    std::optional<int> best;
    size_t bestLength = 0;
    for (int i = 0; i < int(kLayers.size()); ++i) {
        for (const std::string& folder : kLayers[i].folders) {
            if (under(rel, folder) && folder.size() > bestLength) {
                best = i;
                bestLength = folder.size();
            }
        }
    }
    return best;
}

bool isCode(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c";
}

bool inTestCode(const std::string& rel)
{
    return rel.find("/tests/") != std::string::npos || rel.find("/gallery/") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: layercheck <source root>\n");
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::vector<std::string> files; // relative to root
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name.rfind("build-", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && isCode(it->path()))
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());

    // Include name -> the tree's file, for every header below an include/ folder. Headers of the
    // engine's modules are included by their bare name from their own folder.
    std::map<std::string, std::string> headers;
    for (const std::string& rel : files) {
        const size_t at = rel.rfind("/include/");
        if (at != std::string::npos)
            headers.emplace(rel.substr(at + 9), rel);
        else if (rel.rfind("ace/modules/", 0) == 0 && !inTestCode(rel))
            headers.emplace(fs::path(rel).filename().string(), rel);
    }

    const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    int findings = 0;
    int checked = 0;
    for (const std::string& rel : files) {
        const std::optional<int> own = layerOf(rel);
        if (!own)
            continue;
        std::ifstream in(root / rel);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, includeLine))
                continue;
            const std::string name = m[2];
            const bool withoutQt = qtFree(rel) && !inTestCode(rel);
            if (withoutQt && isQtHeader(name)) {
                std::printf("%s:%d: includes %s, a Qt header, in code that uses no Qt\n", rel.c_str(), number,
                            name.c_str());
                ++findings;
                continue;
            }
            std::string target;
            if (m[1] == "\"") {
                const fs::path beside = fs::path(rel).parent_path() / name;
                if (fs::exists(root / beside))
                    target = fs::weakly_canonical(root / beside).lexically_relative(root).generic_string();
            }
            if (target.empty()) {
                const auto found = headers.find(name);
                if (found == headers.end())
                    continue;
                target = found->second;
            }
            const std::optional<int> theirs = layerOf(target);
            if (!theirs)
                continue;
            ++checked;
            if (withoutQt && !qtFree(target)) {
                std::printf("%s:%d: includes %s (%s), which is outside the code that uses no Qt\n", rel.c_str(),
                            number, name.c_str(), target.c_str());
                ++findings;
                continue;
            }
            if (*theirs <= *own)
                continue;
            if (*theirs == kTestSupportLayer && inTestCode(rel))
                continue;
            std::printf("%s:%d: includes %s (%s), a layer above its own (%s)\n", rel.c_str(), number,
                        name.c_str(), kLayers[*theirs].name, kLayers[*own].name);
            ++findings;
        }
    }
    if (findings > 0) {
        std::printf("%d finding(s) in %d includes checked\n", findings, checked);
        return 1;
    }
    std::printf("%d includes checked, none upward\n", checked);
    return 0;
}
