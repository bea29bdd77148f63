// Names for a second version of a file, and for temporary files.

#include "keldodllprivate.h"

#include <QDate>
#include <QRandomGenerator>

using namespace Dravik;
using namespace Keldo;

namespace {

/// A path, taken apart where a number or a remark goes in.
struct SplitPath
{
    std::wstring base, extension;

    SplitPath(std::wstring_view path, std::size_t dot)
        : base(path.substr(0, dot)), extension(path.substr(base.size()))
    {}

    std::wstring with(const std::wstring &insert) const { return base + insert + extension; }
};

std::size_t lastDotOfName(std::wstring_view path)
{
    const auto last = path.find_last_of(L"./");
    return last != path.npos && path[last] == L'.' ? last : path.npos;
}

/// Here a dot that begins or ends a name within a folder does not start an extension.
std::size_t dotOfExtension(std::wstring_view path)
{
    const auto dot = lastDotOfName(path);
    const auto slash = path.rfind(L'/');
    const bool isAtAnEnd = slash != path.npos && (dot == slash + 1 || dot == path.size() - 1);
    return isAtAnEnd ? path.npos : dot;
}

/// Opens the names for 0, 1, 2 and so on, and answers the first that is free. `endsSearch` is asked
/// about each file on the way.
std::optional<std::wstring> findFreeName(const Tree &tree,
                                         const std::function<std::wstring(int)> &nameFor,
                                         const std::function<bool(HANDLE)> &endsSearch = {})
{
    // A few names may be unreadable or be folders; more in a row is a lost connection.
    constexpr int kMaxFailuresInARow = 10;

    for (int index = 0, failures = 0; failures < kMaxFailuresInARow; ++index) {
        std::wstring name = nameFor(index);
        if (!fits(name))
            break;
        const Opened taken = tree.open(name);
        if (isAbsent(taken.result))
            return name;
        if (taken.ok() && endsSearch && endsSearch(taken.file))
            break;
        failures = taken.ok() ? 0 : failures + 1;
    }
    return std::nullopt;
}

auto numberedNames(std::wstring_view path)
{
    return [split = SplitPath(path, lastDotOfName(path))](int index) {
        return split.with(L'-' + std::to_wstring(index + 1));
    };
}

} // namespace

std::optional<std::wstring> Engine::get_new_file_name_from_path(const Tree &tree, PathRef path)
{
    return path.empty() ? std::nullopt : findFreeName(tree.forUpkeep(), numberedNames(path));
}

bool Engine::compare_new_file_name_from_path(HANDLE source, const Tree &tree, PathRef path)
{
    bool found = false;
    if (source && !path.empty()) {
        findFreeName(tree.forUpkeep(), numberedNames(path), [&](HANDLE file) {
            found = compare_files({source}, {file}, nullptr).yes();
            return found;
        });
    }
    return found;
}

std::optional<std::wstring> Engine::get_conflict_file_name_from_path(const Tree &tree, PathRef path,
                                                                     LPCTSTR tag)
{
    if (path.empty())
        return std::nullopt;
    const SplitPath split(path, dotOfExtension(path));
    const std::wstring date = toWide(QDate::currentDate().toString(Qt::ISODate));
    const std::wstring origin =
        isEmpty(tag) ? L"" : (tree.isNas() ? L" by " : L" from ") + std::wstring(tag);
    // The names are looked at as the numbered ones are, but a cancel still ends the search.
    Tree probe = tree;
    probe.extra = L"";
    return findFreeName(probe, [&](int index) {
        const std::wstring number = index == 0 ? L"" : L" (" + std::to_wstring(index) + L')';
        return split.with(L"(Conflicted copy " + date + number + origin + L')');
    });
}

bool Keldo::GenerateRandomFileName(QString &out)
{
    constexpr int kHexadecimal = 16;
    out = QString::number(QRandomGenerator::global()->bounded(RAND_MAX), kHexadecimal) + ".tmp";
    return true;
}

bool Keldo::get_new_file_name_from_version_id(PathRef versionId, PathRef dir, PathRef separator,
                                              TOLVA_PATH &out)
{
    return !versionId.empty() && !dir.empty() && !separator.empty()
           && setPath(out, joinPath(dir, versionId, separator) + L".new");
}
