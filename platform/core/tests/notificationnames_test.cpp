// Notification names are spelled only in the registry: the source tree holds no other string
// literal of the app's or discovery's family, nor a copy of a registered name.
#include <platform/notificationnames.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace {

// The line is 1-based and names where the literal opens. The text is what stands between the
// quotes, or between the parentheses of a raw string.
struct Literal {
    int line;
    QString text;
};

// The string literals of C++ source, comments left out (escapes are kept as written).
std::vector<Literal> stringLiterals(const QByteArray& src)
{
    std::vector<Literal> out;
    int line = 1;
    const qsizetype n = src.size();
    // The cast matters because std::isalnum is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    auto isIdent = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n')
                ++i;
            // Steps back so that the loop's own ++i lands on the newline, which is then counted.
            --i;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            for (i += 2; i + 1 < n && !(src[i] == '*' && src[i + 1] == '/'); ++i)
                line += src[i] == '\n' ? 1 : 0;
            ++i;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1])))) {
            // A character literal is skipped so that '"' opens no string, and a backslash takes
            // the next character along. A quote after a hex digit does not get here: in 0x1'000 it
            // separates digits.
            for (++i; i < n && src[i] != '\'' && src[i] != '\n'; ++i)
                i += src[i] == '\\' ? 1 : 0;
        } else if (c == '"' && i > 0 && src[i - 1] == 'R' && !(i > 1 && isIdent(src[i - 2]) && src[i - 2] != 'u' && src[i - 2] != '8' && src[i - 2] != 'U' && src[i - 2] != 'L')) {
            const qsizetype open = src.indexOf('(', i);
            if (open < 0)
                break;
            // The closing mark includes the delimiter: R"x(g "h" )x" ends at )x" and not at the
            // inner quotes or the first parenthesis.
            const QByteArray close = ')' + src.mid(i + 1, open - i - 1) + '"';
            const qsizetype end = src.indexOf(close, open);
            const qsizetype stop = end < 0 ? n : end;
            out.push_back({line, QString::fromUtf8(src.mid(open + 1, stop - open - 1))});
            // Counted after the push, so a raw string over several lines is reported where it
            // opens.
            line += int(src.mid(i, stop - i).count('\n'));
            i = stop + close.size() - 1;
        } else if (c == '"') {
            const int start = line;
            QByteArray text;
            for (++i; i < n && src[i] != '"' && src[i] != '\n'; ++i) {
                // Copies the backslash and lets the next character follow unchecked, so an escaped
                // quote does not end the string.
                if (src[i] == '\\' && i + 1 < n)
                    text += src[i++];
                text += src[i];
            }
            out.push_back({start, QString::fromUtf8(text)});
        }
    }
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty and so yields no literals.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kRegistry = QStringLiteral("platform/core/include/platform/notificationnames.h");

} // namespace

TEST(NotificationNames, LiteralsAreFoundInCodeAndNotInComments)
{
    const struct {
        const char* src;
        std::vector<QString> literals;
    } cases[] = {
        {"post(QStringLiteral(\"a.b\"));", {"a.b"}},
        {"// post(\"a.b\");\nx = 1; /* \"c\" */ y(\"d\");", {"d"}},
        {"char q = '\"'; f(\"e\\\"f\");", {"e\\\"f"}},
        {"auto s = R\"x(g \"h\" )x\"; int k = 0x1'000; t(\"i\");", {"g \"h\" ", "i"}},
    };
    for (const auto& c : cases) {
        std::vector<QString> got;
        for (const Literal& l : stringLiterals(c.src))
            got.push_back(l.text);
        EXPECT_EQ(got, c.literals) << c.src;
    }
}

TEST(NotificationNames, NoFileOutsideTheRegistrySpellsAName)
{
    const QString root = QStringLiteral(HFX_SOURCE_DIR);
    QStringList registered;
    for (const Literal& l : stringLiterals(readAll(root + '/' + kRegistry)))
        registered << l.text;
    // Shows that the registry was found and scanned; with an empty list the search for copies
    // would pass unnoticed.
    ASSERT_TRUE(registered.contains(hfx::notification::kLineStateChange));

    // Keeps the name up to and including its first dot, so "a.b.c" would give "a.".
    const QString discoveryFamily = hfx::notification::kRevaFail.left(hfx::notification::kRevaFail.indexOf('.') + 1);
    QStringList found;
    int files = 0;
    QDirIterator it(root, {"*.cpp", "*.h", "*.hpp", "*.cc"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Skips the registry itself, top-level entries that begin with "build", and dot files and
        // folders at any depth.
        if (rel == kRegistry || rel.startsWith(QStringLiteral("build")) || rel.startsWith('.') || rel.contains(QStringLiteral("/.")))
            continue;
        ++files;
        for (const Literal& l : stringLiterals(readAll(path))) {
            if (l.text.startsWith(hfx::notification::kPrefix) || l.text.startsWith(discoveryFamily) || registered.contains(l.text))
                found << QStringLiteral("%1:%2: \"%3\"").arg(rel).arg(l.line).arg(l.text);
        }
    }
    // A wrong root would otherwise pass, having found nothing to complain about.
    EXPECT_GT(files, 0) << root.toStdString();
    EXPECT_TRUE(found.isEmpty()) << "use the constants of <platform/notificationnames.h>:\n" << found.join('\n').toStdString();
}
